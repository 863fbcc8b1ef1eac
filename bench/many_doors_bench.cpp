// Many quiet nodes on one machine: N pagers (64, 256, 512 and 1000) each with its own host
// directory and a TCP caller, consoles headless, all waiting at the reason prompt. For each
// N: the share of a core they take together and the wake-ups a second of each (over ten
// seconds), the proportional set size of each (PSS, /proc/PID/smaps_rollup), and the time
// from starting the Nth door to its caller's first byte with the others waiting. The
// same-run baseline is N bare processes that wake once a second (a poll with a one-second
// timeout), measured the same way just after; the load average is printed.
//
//   many_doors_bench [path/to/keopager]   (or VANTOR_BUILD_DIR=dir; pcehost beside it)
//   VANTOR_MANY_DOORS=64,256              other counts
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace {
using bench::Usage;
using bench::LoadAverage;
using Clock = std::chrono::steady_clock;


struct Proc {
  pid_t pid = -1;
  int caller = -1;
};

// A door for the host directory, its caller accepted; ms gets the time from the fork to
// the caller's first byte.
Proc StartDoor(const std::string& prog, const std::string& host, double* ms) {
  Proc d;
  int port = 0;
  int ls = bench::ListenLoopback(port);
  if (ls < 0) return d;
  std::string com = "tcp:127.0.0.1:" + std::to_string(port);
  auto t0 = Clock::now();
  d.pid = fork();
  if (d.pid == 0) {
    bench::ExecHeadlessDoor(prog, host, com);
  }
  pollfd p{ls, POLLIN, 0};
  if (d.pid > 0 && poll(&p, 1, 20000) == 1)
    d.caller = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close(ls);
  pollfd q{d.caller, POLLIN, 0};
  if (d.caller >= 0 && poll(&q, 1, 20000) == 1)
    *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return d;
}

// A bare process that wakes once a second: the baseline.
Proc StartSleeper() {
  Proc d;
  d.pid = fork();
  if (d.pid == 0) {
    for (;;) poll(nullptr, 0, 1000);
  }
  return d;
}

void Stop(std::vector<Proc>& ps) {
  for (Proc& d : ps)
    if (d.pid > 0) kill(d.pid, SIGKILL);
  for (Proc& d : ps) {
    if (d.pid > 0) waitpid(d.pid, nullptr, 0);
    if (d.caller >= 0) close(d.caller);
  }
  ps.clear();
}

void Drain(int fd, std::string* into) {
  char b[16384];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0)
    if (into) into->append(b, size_t(n));
}

// Every door's caller has the prompt (what they send is read meanwhile).
bool AllAtPrompt(std::vector<Proc>& doors) {
  std::vector<std::string> seen(doors.size());
  std::vector<bool> done(doors.size(), false);
  size_t left = doors.size();
  auto end = Clock::now() + std::chrono::seconds(60);
  while (left > 0 && Clock::now() < end) {
    std::vector<pollfd> fds;
    for (const Proc& d : doors) fds.push_back({d.caller, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (size_t i = 0; i < doors.size(); ++i) {
      if (!fds[i].revents) continue;
      Drain(doors[i].caller, done[i] ? nullptr : &seen[i]);
      if (!done[i] && seen[i].find("Reason:") != std::string::npos) {
        done[i] = true;
        seen[i].clear();
        --left;
      }
    }
  }
  return left == 0;
}


struct Idle {
  double pct = -1, wakeups = -1, pss_kb = -1;
};

// Ten seconds of the processes waiting, their callers read meanwhile.
Idle Measure(std::vector<Proc>& ps) {
  std::vector<Usage> u0;
  for (const Proc& d : ps) u0.push_back(bench::ReadUsage(d.pid, true));
  auto t0 = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - t0).count() < 10) {
    std::vector<pollfd> fds;
    for (const Proc& d : ps)
      if (d.caller >= 0) fds.push_back({d.caller, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 200) > 0)
      for (pollfd& p : fds)
        if (p.revents) Drain(p.fd, nullptr);
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  Idle r{0, 0, 0};
  for (size_t i = 0; i < ps.size(); ++i) {
    Usage u = bench::ReadUsage(ps[i].pid, true);
    r.pct += (u.cpu_ns - u0[i].cpu_ns) / 1e9 / wall * 100;
    r.wakeups += (u.switches - u0[i].switches) / wall / double(ps.size());
    r.pss_kb += u.pss_kb / double(ps.size());
  }
  return r;
}
}  // namespace

int main(int argc, char** argv) {
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string &prog = programs.keopager, &pcehost = programs.pcehost;
  // Two descriptors a door here (its caller and a listener while it starts).
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  std::vector<int> counts = {64, 256, 512, 1000};
  if (const char* c = getenv("VANTOR_MANY_DOORS")) {
    counts.clear();
    for (const char* p = c; *p;) {
      counts.push_back(atoi(p));
      p = strchr(p, ',');
      if (!p) break;
      ++p;
    }
  }
  const std::string root = bench::ScratchDir("many_doors_bench");
  if (root.empty()) return 1;
  const std::string model = root + "/model";
  if (!bench::MakeHost(pcehost, model)) return 1;
  int status = 0;
  printf("load average %.2f at the start\n", LoadAverage());
  for (int n : counts) {
    std::vector<Proc> doors;
    double nth_ms = -1;
    for (int i = 0; i < n; ++i) {
      std::string h = root + "/n" + std::to_string(i);
      if (access(h.c_str(), F_OK) != 0 &&
          system(("cp -a '" + model + "' '" + h + "'").c_str()) != 0)
        break;
      double ms = -1;
      Proc d = StartDoor(prog, h, &ms);
      if (d.caller < 0) {
        if (d.pid > 0) doors.push_back(d);
        break;
      }
      doors.push_back(d);
      if (i == n - 1) nth_ms = ms;
    }
    if (int(doors.size()) != n || !AllAtPrompt(doors)) {
      printf("%d doors: only %zu started and reached the prompt\n", n, doors.size());
      Stop(doors);
      status = 1;
      continue;
    }
    usleep(500000);
    Idle idle = Measure(doors);
    Stop(doors);
    std::vector<Proc> sleepers;
    for (int i = 0; i < n; ++i) sleepers.push_back(StartSleeper());
    usleep(200000);
    Idle base = Measure(sleepers);
    Stop(sleepers);
    double load = LoadAverage();
    printf("%d doors waiting (load %.2f): %.3f %% of a core together, %.2f wake-ups/s each, "
           "PSS %.0f kB each, the last started in %.2f ms; %d bare 1 Hz sleepers: %.3f %% of "
           "a core, %.2f wake-ups/s each, PSS %.0f kB\n",
           n, load, idle.pct, idle.wakeups, idle.pss_kb, nth_ms, n, base.pct, base.wakeups,
           base.pss_kb);
    printf("FIGURE many_doors_%d_cpu %.3f %%core%s baseline %.3f\n", n, idle.pct,
           n == 512 ? " target <=2" : "", base.pct);
    printf("FIGURE many_doors_%d_wakeups %.2f /s target <=1 baseline %.2f\n", n, idle.wakeups,
           base.wakeups);
    printf("FIGURE many_doors_%d_pss %.0f kB baseline %.0f\n", n, idle.pss_kb, base.pss_kb);
    printf("FIGURE many_doors_%d_nth_start %.2f ms\n", n, nth_ms);
  }
  system(("rm -rf '" + root + "'").c_str());
  return status;
}

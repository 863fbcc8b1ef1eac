// Start-up of the pager in remote mode: from the start of `keopager` to the first byte the
// caller receives, median over 20 calls, on an inherited socket (fd:) and on a one-caller
// listener (listen:) the caller connects to as soon as it answers. Each call is followed by
// one of the same-run baseline, a static program that writes one byte to an inherited
// socket (the least any program started there costs), and the load average is printed.
// Besides the readable lines, each figure is printed as
// "FIGURE <name> <value> <unit> target <op><value> baseline <value>" for tools/run_benches.sh.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace {
using bench::LoadAverage;
using Clock = std::chrono::steady_clock;



// Milliseconds from t0 to the first byte on fd, or a negative value when none came.
double FirstByte(int fd, Clock::time_point t0) {
  pollfd p{fd, POLLIN, 0};
  char b;
  if (poll(&p, 1, 5000) == 1 && read(fd, &b, 1) == 1)
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return -1;
}

void EndDoor(pid_t pid) {
  if (pid <= 0) return;
  int st;
  for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
}

// One call on an inherited socket: milliseconds to the first byte, or negative.
double FdFirstByteMs(const std::string& prog, const std::string& host) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) bench::ExecHeadlessDoor(prog, host, "fd:" + std::to_string(dup(sv[1])));
  close(sv[1]);
  double ms = pid > 0 ? FirstByte(sv[0], t0) : -1;
  close(sv[0]);  // the caller hangs up; the door ends with 99
  EndDoor(pid);
  return ms;
}

// A loopback port nobody listens on just now.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// One call to a listening door: the caller dials until the door answers.
double ListenFirstByteMs(const std::string& prog, const std::string& host) {
  int port = FreePort();
  if (port < 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) bench::ExecHeadlessDoor(prog, host, "listen:127.0.0.1:" + std::to_string(port));
  double ms = -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  while (pid > 0 && std::chrono::duration<double>(Clock::now() - t0).count() < 5) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      ms = FirstByte(c, t0);
      close(c);
      break;
    }
    close(c);
    // Dial again at once: a pause here would be counted as the door's start.
    sched_yield();
  }
  EndDoor(pid);
  return ms;
}

struct Figures {
  double median = -1, min = 0, max = 0;
  int failed = 0;
};

Figures Summary(std::vector<double> t, int failed) {
  Figures f;
  f.failed = failed;
  if (t.empty()) return f;
  std::sort(t.begin(), t.end());
  f.median = t[t.size() / 2];
  f.min = t.front();
  f.max = t.back();
  return f;
}

std::vector<double> g_base;  // the baseline's calls, interleaved with every measurement

Figures Measure(double (*call)(const std::string&, const std::string&), const std::string& prog,
                const std::string& host, const std::string& probe) {
  const int kRuns = 20;
  std::vector<double> t;
  int failed = 0;
  call(prog, host);  // warm the page cache
  FdFirstByteMs(probe, host);
  for (int i = 0; i < kRuns; ++i) {
    double ms = call(prog, host);
    if (ms < 0) ++failed;
    else t.push_back(ms);
    double b = FdFirstByteMs(probe, host);
    if (b >= 0) g_base.push_back(b);
  }
  return Summary(t, failed);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string& prog = programs.keopager;
  const std::string tmpl = bench::ScratchDir("startup_bench");
  if (tmpl.empty()) return 1;
  std::string host = tmpl + "/host";
  if (!bench::MakeHost(programs.pcehost, host)) {
    fprintf(stderr, "startup_bench: cannot make a host directory with %s\n",
            programs.pcehost.c_str());
    return 1;
  }
  std::string probe = bench::BuildDir() + "/bench/one_byte_probe";
  double load0 = LoadAverage();
  Figures fd = Measure(FdFirstByteMs, prog, host, probe);
  Figures ls = Measure(ListenFirstByteMs, prog, host, probe);
  Figures base = Summary(g_base, 0);
  printf("load average %.2f at the start, %.2f at the end\n", load0, LoadAverage());
  printf("baseline, a static one-byte program on an inherited socket, interleaved: median %.2f ms "
         "(min %.2f, max %.2f)\n", base.median, base.min, base.max);
  std::string rm = std::string("rm -rf '") + tmpl + "'";
  if (system(rm.c_str()) != 0)
    fprintf(stderr, "startup_bench: could not remove %s\n", tmpl.c_str());
  int status = 0;
  struct Row {
    const char* what;
    const char* figure;
    const Figures& f;
  };
  for (const Row& r : {Row{"an inherited socket (fd:)", "remote_first_byte", fd},
                       Row{"a listener (listen:)", "remote_first_byte_listen", ls}}) {
    if (r.f.median < 0) {
      fprintf(stderr, "startup_bench: no call on %s sent a byte\n", r.what);
      printf("FIGURE %s n/a ms target <=1\n", r.figure);
      status = 1;
      continue;
    }
    printf("remote start to the caller's first byte on %s: median %.2f ms (min %.2f, max "
           "%.2f)%s\n", r.what, r.f.median, r.f.min, r.f.max,
           r.f.failed ? ", some calls sent nothing" : "");
    printf("FIGURE %s %.2f ms target <=1 baseline %.2f\n", r.figure, r.f.median, base.median);
    if (r.f.failed) status = 1;
  }
  return status;
}

// The pager waiting at the reason prompt with a TCP caller and its console on a pty: the
// share of a core it takes and how often it wakes, how fast a caller's byte and a
// console key are answered, how soon the sysop's screen shows what the caller was sent,
// how evenly the Pageometer's blocks arrive on both screens, and 64 such doors together.
// Processor time comes from /proc/PID/schedstat (nanoseconds), wake-ups from the count of
// voluntary context switches (sleeps) in /proc/PID/status.
//
//   idle_bench [path/to/keopager]       (or VANTOR_BUILD_DIR=dir)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace {
using bench::Usage;
using bench::Max;
using bench::Median;
using bench::kNone;
using Clock = std::chrono::steady_clock;

// NaN stands for a figure that could not be measured.

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::MakeHost;

struct Door {
  pid_t pid = -1;
  int pty = -1;     // the sysop's terminal (master side)
  int caller = -1;  // the caller's end of the TCP connection
};

// Reads what is there without waiting; returns the bytes read (or -1 at the end).
ssize_t Drain(int fd, std::string* into = nullptr) {
  ssize_t total = 0;
  for (;;) {
    char b[8192];
    ssize_t n = read(fd, b, sizeof b);
    if (n > 0) {
      total += n;
      if (into) into->append(b, size_t(n));
      continue;
    }
    if (n == 0) return total ? total : -1;
    return (errno == EAGAIN || errno == EINTR) ? total : (total ? total : -1);
  }
}

// Waits until fd has something to read; true when it does before ms run out.
bool WaitReadable(int fd, double ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, int(std::ceil(ms))) == 1;
}

// Keeps both ends read while waiting for a text on the caller's line.
bool WaitForCaller(const Door& d, const char* needle, int ms) {
  std::string seen;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p[2] = {{d.caller, POLLIN, 0}, {d.pty, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    if (p[1].revents) Drain(d.pty);
    if (p[0].revents && Drain(d.caller, &seen) < 0) return false;
    if (seen.find(needle) != std::string::npos) return true;
  }
  return false;
}

Door StartDoor(const std::string& prog, const std::string& host) {
  Door d;
  int port = 0;
  int ls = bench::ListenLoopback(port);
  if (ls < 0) return d;
  std::string com = "tcp:127.0.0.1:" + std::to_string(port);
  winsize ws{25, 80, 0, 0};
  d.pid = forkpty(&d.pty, nullptr, nullptr, &ws);
  if (d.pid == 0) {
    setenv("PCEXPRESS", host.c_str(), 1);
    setenv("VANTOR_COM1", com.c_str(), 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    setenv("TERM", "xterm", 1);
    unsetenv("VANTOR_CONSOLE");
    unsetenv("VANTOR_SCREEN_DUMP");
    if (chdir(host.c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), "-N1", (char*)nullptr);
    _exit(127);
  }
  pollfd p{ls, POLLIN, 0};
  if (d.pid > 0 && poll(&p, 1, 10000) == 1)
    d.caller = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close(ls);
  if (d.caller >= 0) {
    int one = 1;
    setsockopt(d.caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  fcntl(d.pty, F_SETFL, fcntl(d.pty, F_GETFL) | O_NONBLOCK);
  return d;
}

void StopDoor(Door& d) {
  if (d.pid > 0) {
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
  }
  if (d.pty >= 0) close(d.pty);
  if (d.caller >= 0) close(d.caller);
  d = Door{};
}


// Share of a core (per cent) and wake-ups per second of the doors over `seconds`, while
// their output is read as it comes.
void MeasureIdle(std::vector<Door>& doors, double seconds, double* pct, double* wakeups) {
  std::vector<Usage> u0;
  for (const Door& d : doors) u0.push_back(bench::ReadUsage(d.pid));
  auto t0 = Clock::now();
  std::vector<pollfd> fds;
  for (const Door& d : doors) {
    fds.push_back({d.caller, POLLIN, 0});
    fds.push_back({d.pty, POLLIN, 0});
  }
  while (Ms(Clock::now() - t0) < seconds * 1000) {
    if (poll(fds.data(), fds.size(), 200) > 0)
      for (pollfd& p : fds)
        if (p.revents) Drain(p.fd);
  }
  double wall = Ms(Clock::now() - t0) / 1000;
  double ns = 0, sw = 0;
  for (size_t i = 0; i < doors.size(); ++i) {
    Usage u = bench::ReadUsage(doors[i].pid);
    ns += u.cpu_ns - u0[i].cpu_ns;
    sw += u.switches - u0[i].switches;
  }
  *pct = ns / 1e9 / wall * 100.0;
  *wakeups = sw / wall / double(doors.size());
}



// One key typed at the door through `to`; the time until its echo reaches the caller,
// and from there until the sysop's terminal shows the change.
bool Key(const Door& d, int to, char key, std::vector<double>& answer,
         std::vector<double>& screen) {
  Drain(d.caller);
  Drain(d.pty);
  auto t0 = Clock::now();
  if (write(to, &key, 1) != 1) return false;
  if (!WaitReadable(d.caller, 1000)) return false;
  auto t1 = Clock::now();
  Drain(d.caller);
  answer.push_back(Ms(t1 - t0));
  if (!WaitReadable(d.pty, 1000)) return false;
  screen.push_back(Ms(Clock::now() - t1));
  return true;
}

// Arrival times (ms) of the bursts on fd, a burst being output after 30 ms of quiet,
// until `count` bursts or 10 s.
std::vector<double> Bursts(int fd, size_t count, Clock::time_point t0) {
  std::vector<double> at;
  double last = -1e9;
  while (at.size() < count && Ms(Clock::now() - t0) < 10000) {
    if (!WaitReadable(fd, 500)) continue;
    double now = Ms(Clock::now() - t0);
    if (Drain(fd) < 0) break;
    if (now - last > 30) at.push_back(now);
    last = now;
  }
  return at;
}

// How far the gaps between the last `blocks` bursts are from 100 ms, in per cent (a
// millisecond off is one per cent of the gap): the median and the worst gap.
struct GapError {
  double median = kNone, worst = kNone;
};
GapError GapErrors(const std::vector<double>& at, size_t blocks) {
  GapError g;
  if (at.size() < blocks || blocks < 2) return g;
  std::vector<double> t(at.end() - long(blocks), at.end()), off;
  for (size_t i = 1; i < t.size(); ++i) off.push_back(std::fabs(t[i] - t[i - 1] - 100));
  std::sort(off.begin(), off.end());
  g.median = off[off.size() / 2];
  g.worst = off.back();
  return g;
}

// A target of "-" prints the figure without one.
void Figure(const char* name, double v, const char* unit, const char* target) {
  std::string t = std::string(target) == "-" ? "" : std::string(" target ") + target;
  if (std::isnan(v))
    printf("FIGURE %s n/a %s%s\n", name, unit, t.c_str());
  else
    printf("FIGURE %s %.3f %s%s\n", name, v, unit, t.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string &prog = programs.keopager, &pcehost = programs.pcehost;
  const std::string root = bench::ScratchDir("idle_bench");
  if (root.empty()) return 1;
  int status = 0;

  // One door: idle share, wake-ups, answers, the sysop's screen, the bar.
  std::string host = root + "/one";
  if (!MakeHost(pcehost, host)) {
    fprintf(stderr, "idle_bench: cannot make a host directory\n");
    return 1;
  }
  std::vector<Door> one{StartDoor(prog, host)};
  Door& d = one[0];
  if (d.caller < 0 || !WaitForCaller(d, "Reason:", 10000)) {
    fprintf(stderr, "idle_bench: the door did not reach the reason prompt\n");
    StopDoor(d);
    return 1;
  }
  usleep(300000);  // the console's first drawing settles
  double pct = kNone, wake = kNone;
  MeasureIdle(one, 10.0, &pct, &wake);
  printf("idle at the reason prompt, TCP caller and console: %.3f %% of a core, %.1f "
         "wake-ups/s\n", pct, wake);

  std::vector<double> callerAns, keyAns, screen;
  srand(7);
  bool ok = true;
  for (int i = 0; i < 20 && ok; ++i) {
    usleep(useconds_t(20000 + rand() % 100000));  // anywhere in a slice
    ok = Key(d, d.caller, 'a', callerAns, screen) && Key(d, d.caller, 8, callerAns, screen);
    usleep(useconds_t(20000 + rand() % 100000));
    ok = ok && Key(d, d.pty, 'b', keyAns, screen) && Key(d, d.pty, 8, keyAns, screen);
  }
  printf("caller's byte answered: median %.3f ms, worst %.3f ms\n", Median(callerAns),
         Max(callerAns));
  printf("console key answered:   median %.3f ms, worst %.3f ms\n", Median(keyAns), Max(keyAns));
  printf("sysop's screen after the caller's echo: median %.3f ms, worst %.3f ms\n",
         Median(screen), Max(screen));

  // Enter: the bar fills with 36 blocks, 100 ms apart, on both screens.
  Drain(d.caller);
  Drain(d.pty);
  char cr = 13;
  GapError barCaller, barScreen;
  std::vector<double> barLatency;
  if (ok && write(d.caller, &cr, 1) == 1) {
    auto t0 = Clock::now();
    // Read both lines at once: the pty's bursts are timed by a child reading it.
    int pipefd[2];
    if (pipe(pipefd) == 0) {
      pid_t reader = fork();
      if (reader == 0) {
        close(pipefd[0]);
        std::vector<double> at = Bursts(d.pty, 40, t0);
        for (double v : at)
          if (write(pipefd[1], &v, sizeof v) != sizeof v) break;
        _exit(0);
      }
      close(pipefd[1]);
      std::vector<double> callerAt = Bursts(d.caller, 37, t0);
      std::vector<double> screenAt;
      double v;
      while (read(pipefd[0], &v, sizeof v) == sizeof v) screenAt.push_back(v);
      close(pipefd[0]);
      waitpid(reader, nullptr, 0);
      // The caller's last 36 bursts are the blocks (the reason's end comes first); the
      // screen's are those from the first block on.
      barCaller = GapErrors(callerAt, 36);
      if (callerAt.size() >= 36) {
        double first = callerAt[callerAt.size() - 36];
        std::vector<double> blocks;
        for (double t : screenAt)
          if (t >= first - 5 && blocks.size() < 36) blocks.push_back(t);
        barScreen = GapErrors(blocks, 36);
        // Each block on the sysop's screen after it reached the caller.
        if (blocks.size() == 36)
          for (size_t i = 0; i < 36; ++i)
            // The two readers are two processes: a screen a hair ahead counts as none.
            barLatency.push_back(
                std::max(0.0, blocks[i] - callerAt[callerAt.size() - 36 + i]));
      }
    }
  }
  printf("Pageometer blocks, gaps off 100 ms: median %.2f %%, worst %.2f %% on the caller's "
         "line; median %.2f %%, worst %.2f %% on the sysop's screen\n", barCaller.median,
         barCaller.worst, barScreen.median, barScreen.worst);
  printf("sysop's screen after each block reached the caller: median %.3f ms, worst %.3f ms\n",
         Median(barLatency), Max(barLatency));
  StopDoor(d);

  // Sixty-four doors waiting together.
  const int kDoors = 64;
  std::vector<Door> many;
  for (int i = 0; i < kDoors; ++i) {
    std::string h = root + "/n" + std::to_string(i);
    if (!MakeHost(pcehost, h)) break;
    many.push_back(StartDoor(prog, h));
  }
  int ready = 0;
  for (Door& m : many)
    if (m.caller >= 0 && WaitForCaller(m, "Reason:", 20000)) ++ready;
  double manyPct = kNone, manyWake = kNone;
  if (ready == kDoors) {
    usleep(500000);
    MeasureIdle(many, 10.0, &manyPct, &manyWake);
    printf("%d doors idle together: %.2f %% of a core (%.1f wake-ups/s each)\n", kDoors, manyPct,
           manyWake);
  } else {
    printf("%d doors idle together: only %d reached the prompt\n", kDoors, ready);
    status = 1;
  }
  for (Door& m : many) StopDoor(m);

  // Answers, latencies and gaps as medians: a loaded machine's scheduler adds a stray
  // millisecond now and then, which the worst figures show.
  if (double load = bench::LoadAverage(); load >= 0) printf("load average %.2f\n", load);
  Figure("idle_prompt_cpu", pct, "%core", "<0.1");
  // The key wait wakes for the idle second the node status counts, and for nothing else.
  Figure("idle_prompt_wakeups", wake, "/s", "<=1");
  Figure("idle_caller_byte_answer", Median(callerAns), "ms", "<=1");
  Figure("idle_console_key_answer", Median(keyAns), "ms", "<=1");
  Figure("idle_answer_worst", std::max(Max(callerAns), Max(keyAns)), "ms", "-");
  Figure("sysop_screen_echo_latency", Median(screen), "ms", "<=5");
  Figure("sysop_screen_bar_latency", Median(barLatency), "ms", "<=5");
  Figure("sysop_screen_latency_worst", std::max(Max(screen), Max(barLatency)), "ms", "-");
  Figure("bar_gap_error_caller", barCaller.median, "%", "<=1");
  Figure("bar_gap_error_screen", barScreen.median, "%", "<=1");
  Figure("bar_gap_worst_error", std::max(barCaller.worst, barScreen.worst), "%", "-");
  Figure("idle_64_doors_cpu", manyPct, "%core", "<5");

  std::string rm = "rm -rf '" + root + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "idle_bench: could not remove %s\n", root.c_str());
  return status;
}

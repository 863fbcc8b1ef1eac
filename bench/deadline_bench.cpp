// How late the pager's timed events reach its TCP caller, measured at the caller's socket:
// the Pageometer's first block (1000 ms after the reason), each of its 100 ms steps and the
// tone's end (the next text, 1100 ms after the last block: the tone sounds 5600 ms), on the
// real clock and with the wall clock sped up twenty and sixty times by libfaketime; and,
// sped up, the inactivity warning and ending (120 s and 180 s after the prompt, in the
// door's ticks) and the time-limit warning and ending (the minutes at which two and none
// are left). Each figure is the median lateness in real milliseconds beside the same
// run's baseline, a bare absolute-deadline sleep of this process between the calls, and
// the load. Under libfaketime the door's clock starts after the fork the bench times from,
// so its limits read late by up to the door's start (about a millisecond), never early.
//
//   deadline_bench [path/to/keopager]       (or VANTOR_BUILD_DIR=dir)
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace {
using bench::LoadAverage;
using bench::Max;
using bench::Median;
using bench::kNone;
using Clock = std::chrono::steady_clock;
constexpr char kBlock = char(219);
// The door's tick: the BIOS count of a day, from the time of day.
constexpr int64_t kTicksPerDay = 1573040;
constexpr int64_t kUsPerDay = 86400LL * 1000000;
// The fake clock's start, and its time of day in microseconds.
const char* const kFakeStart = "2026-12-22 12:00:30";
constexpr int64_t kFakeStartUs = (12 * 3600 + 30) * 1000000LL;

double MsSince(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}


// What the caller received: each read's bytes and when (ms from the door's fork).
struct Stream {
  std::string bytes;
  std::vector<size_t> at;     // offset of each read's first byte
  std::vector<double> when;   // and its time
  double TimeOf(size_t offset) const {
    size_t i = size_t(std::upper_bound(at.begin(), at.end(), offset) - at.begin());
    return i ? when[i - 1] : kNone;
  }
};

struct Call {
  pid_t pid = -1;
  int fd = -1;
  Clock::time_point t0;
  Stream got;
};

std::string FaketimeLibrary() {
  glob_t g{};
  std::string lib;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc)
    lib = g.gl_pathv[0];
  globfree(&g);
  return lib;
}

// The door on a fresh host directory, its wall clock from kFakeStart at speed (1: real).
Call StartCall(const std::string& prog, const std::string& pcehost, const std::string& host,
               int speed, const std::string& fields) {
  Call c;
  std::string cmd = "rm -rf '" + host + "'";
  if (system(cmd.c_str()) != 0 || !bench::MakeHost(pcehost, host)) return c;
  if (!fields.empty()) {
    cmd = "'" + pcehost + "' set '" + host + "/PCEDOOR.DA1' " + fields + " >/dev/null";
    if (system(cmd.c_str()) != 0) return c;
  }
  int port = 0;
  int ls = bench::ListenLoopback(port);
  if (ls < 0) return c;
  std::string lib = speed > 1 ? FaketimeLibrary() : std::string();
  c.t0 = Clock::now();
  c.pid = fork();
  if (c.pid == 0) {
    if (speed > 1) {
      setenv("LD_PRELOAD", lib.c_str(), 1);
      setenv("FAKETIME", ("@" + std::string(kFakeStart) + " x" + std::to_string(speed)).c_str(), 1);
      setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    }
    bench::ExecHeadlessDoor(prog, host, "tcp:127.0.0.1:" + std::to_string(port));
  }
  pollfd p{ls, POLLIN, 0};
  if (c.pid > 0 && poll(&p, 1, 10000) == 1) c.fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  close(ls);
  return c;
}

// Reads until needle has come (after offset from), the line ends or ms pass; the offset of
// the needle, or npos.
size_t ReadUntil(Call& c, const std::string& needle, double ms, size_t from = 0) {
  auto end = Clock::now() + std::chrono::microseconds(int64_t(ms * 1000));
  for (;;) {
    size_t at = c.got.bytes.find(needle, from);
    if (at != std::string::npos) return at;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || c.fd < 0) return std::string::npos;
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) != 1) continue;
    char b[4096];
    ssize_t n = read(c.fd, b, sizeof b);
    auto t = Clock::now();
    if (n <= 0) return std::string::npos;
    c.got.at.push_back(c.got.bytes.size());
    c.got.when.push_back(MsSince(c.t0, t));
    c.got.bytes.append(b, size_t(n));
  }
}

// A warning is the cursor moved up, two bells and its text: the offset of its first byte.
// (The text itself follows the bells once the sysop's console has rung them.)
size_t WarningStart(Call& c, const std::string& text, double ms) {
  size_t from = c.got.bytes.size();
  size_t at = ReadUntil(c, text, ms, from);
  if (at == std::string::npos) return at;
  size_t up = c.got.bytes.rfind("\x1b[1A", at);
  return up != std::string::npos && up >= from ? up : at;
}

// Reads until the line has been quiet for ms; the time of the last read.
double ReadUntilQuiet(Call& c, int ms) {
  for (;;) {
    pollfd p{c.fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    char b[4096];
    ssize_t n = read(c.fd, b, sizeof b);
    if (n <= 0) break;
    c.got.at.push_back(c.got.bytes.size());
    c.got.when.push_back(MsSince(c.t0, Clock::now()));
    c.got.bytes.append(b, size_t(n));
  }
  return c.got.when.empty() ? kNone : c.got.when.back();
}

void EndCall(Call& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  if (c.pid <= 0) return;
  int st;
  for (int i = 0; i < 300 && waitpid(c.pid, &st, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(c.pid, &st, WNOHANG) == 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &st, 0);
  }
  c.pid = -1;
}

// The baseline: this process sleeping to absolute deadlines of ms, n times; each lateness.
void BareTimer(int n, int ms, std::vector<double>& late) {
  for (int i = 0; i < n; ++i) {
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    due.tv_nsec += long(ms) * 1000000;
    due.tv_sec += due.tv_nsec / 1000000000;
    due.tv_nsec %= 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    late.push_back((now.tv_sec - due.tv_sec) * 1e3 + (now.tv_nsec - due.tv_nsec) / 1e6);
  }
}

struct Events {
  std::vector<double> first, steps, tone, idle_warn, idle_end, limit_warn, limit_end;
};

// The bar after the reason: the first block, the 35 steps, the tone's end.
bool BarCall(const std::string& prog, const std::string& pcehost, const std::string& host,
             int speed, Events& e) {
  Call c = StartCall(prog, pcehost, host, speed, "");
  bool ok = c.fd >= 0 && ReadUntil(c, "Reason:", 10000) != std::string::npos;
  if (ok) {
    ReadUntilQuiet(c, 200);
    size_t from = c.got.bytes.size();
    double enter = MsSince(c.t0, Clock::now());
    ok = write(c.fd, "\r", 1) == 1 && ReadUntil(c, "Keo pager", 15000, from) != std::string::npos;
    std::vector<double> blocks;
    size_t last = std::string::npos;
    for (size_t i = c.got.bytes.find(kBlock, from); i != std::string::npos;
         i = c.got.bytes.find(kBlock, i + 1)) {
      blocks.push_back(c.got.TimeOf(i));
      last = i;
    }
    ok = ok && blocks.size() == 36;
    if (ok) {
      e.first.push_back(blocks[0] - enter - 1000);
      for (size_t i = 1; i < blocks.size(); ++i) e.steps.push_back(blocks[i] - blocks[i - 1] - 100);
      e.tone.push_back(c.got.TimeOf(last + 1) - blocks.back() - 1100);
    }
  }
  EndCall(c);
  return ok;
}

// The real moment (ms from the fork) of a time of day of the fake clock.
double RealOf(int64_t fake_us, int speed) { return double(fake_us - kFakeStartUs) / 1000.0 / speed; }

int TicksToSecs(int64_t ticks) { return int((ticks + 9) * 92 / 1675); }

// Inactivity: the warning and the ending at the door's ticks after the prompt.
bool IdleCall(const std::string& prog, const std::string& pcehost, const std::string& host,
              int speed, Events& e) {
  Call c = StartCall(prog, pcehost, host, speed, "");
  bool ok = c.fd >= 0 && ReadUntil(c, "Reason:", 10000) != std::string::npos;
  double prompt = ok ? ReadUntilQuiet(c, 20) : kNone;
  size_t warn = ok ? WarningStart(c, "Warning: Inactivity timeout", 200000.0 / speed)
                    : std::string::npos;
  size_t end = warn != std::string::npos ? ReadUntil(c, "Inactivity occured", 100000.0 / speed, warn)
                                         : std::string::npos;
  ok = end != std::string::npos;
  if (ok) {
    // The tick the key wait started at, from the fake time of day of the prompt.
    int64_t fake_us = kFakeStartUs + int64_t(prompt * 1000 * speed);
    int64_t start = fake_us * kTicksPerDay / kUsPerDay;
    for (int secs : {120, 180}) {
      int64_t n = 0;
      while (TicksToSecs(n) < secs) ++n;
      int64_t due_us = ((start + n) * kUsPerDay + kTicksPerDay - 1) / kTicksPerDay;
      double late = c.got.TimeOf(secs == 120 ? warn : end) - RealOf(due_us, speed);
      (secs == 120 ? e.idle_warn : e.idle_end).push_back(late);
    }
  }
  EndCall(c);
  return ok;
}

// The time limit: three minutes left at 12:00:30, so two are left at 12:01 and none at 12:03.
bool LimitCall(const std::string& prog, const std::string& pcehost, const std::string& host,
               int speed, Events& e) {
  Call c = StartCall(prog, pcehost, host, speed, "TimeLeft=3");
  bool ok = c.fd >= 0 && ReadUntil(c, "Reason:", 10000) != std::string::npos;
  size_t warn = ok ? WarningStart(c, "Less then 2 minutes", 200000.0 / speed) : std::string::npos;
  size_t end = warn != std::string::npos
                   ? ReadUntil(c, "Your time limit has expired", 200000.0 / speed, warn)
                   : std::string::npos;
  ok = end != std::string::npos;
  if (ok) {
    e.limit_warn.push_back(c.got.TimeOf(warn) - RealOf((12 * 3600 + 60) * 1000000LL, speed));
    e.limit_end.push_back(c.got.TimeOf(end) - RealOf((12 * 3600 + 180) * 1000000LL, speed));
  }
  EndCall(c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string root = bench::ScratchDir("deadline_bench");
  if (root.empty()) return 1;
  const std::string host = root + "/host";
  bool faked = !FaketimeLibrary().empty();
  if (!faked) fprintf(stderr, "deadline_bench: libfaketime not installed: only the real clock\n");
  double load0 = LoadAverage();
  const int kRuns = 3;
  int status = 0;
  std::vector<double> bare;
  struct Row {
    int speed;
    Events e;
  };
  std::vector<Row> rows;
  for (int speed : {1, 20, 60}) {
    if (speed > 1 && !faked) continue;
    Row r{speed, {}};
    for (int i = 0; i < kRuns; ++i) {
      if (!BarCall(programs.keopager, programs.pcehost, host, speed, r.e)) {
        fprintf(stderr, "deadline_bench: x%d: the bar did not come whole\n", speed);
        status = 1;
      }
      BareTimer(20, 20, bare);
      if (speed == 1) continue;
      if (!IdleCall(programs.keopager, programs.pcehost, host, speed, r.e)) {
        fprintf(stderr, "deadline_bench: x%d: no inactivity warning and ending\n", speed);
        status = 1;
      }
      BareTimer(20, 20, bare);
      if (!LimitCall(programs.keopager, programs.pcehost, host, speed, r.e)) {
        fprintf(stderr, "deadline_bench: x%d: no time-limit warning and ending\n", speed);
        status = 1;
      }
      BareTimer(20, 20, bare);
    }
    rows.push_back(std::move(r));
  }
  std::string rm = "rm -rf '" + root + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "deadline_bench: could not remove %s\n", root.c_str());

  double base = Median(bare);
  printf("load average %.2f at the start, %.2f at the end\n", load0, LoadAverage());
  printf("baseline, a bare 20 ms absolute-deadline sleep between the calls: median %.3f ms late, "
         "worst %.3f ms (%zu sleeps)\n", base, Max(bare), bare.size());
  for (const Row& r : rows) {
    struct Figure {
      const char* what;
      const char* name;
      const std::vector<double>& late;
    };
    for (const Figure& f : {Figure{"the bar's first block", "first_block", r.e.first},
                            Figure{"the bar's 100 ms steps", "bar_step", r.e.steps},
                            Figure{"the tone's end", "tone_end", r.e.tone},
                            Figure{"the inactivity warning", "idle_warning", r.e.idle_warn},
                            Figure{"the inactivity ending", "idle_end", r.e.idle_end},
                            Figure{"the time-limit warning", "limit_warning", r.e.limit_warn},
                            Figure{"the time-limit ending", "limit_end", r.e.limit_end}}) {
      if (f.late.empty()) continue;
      printf("x%d %s: median %.3f ms late, worst %.3f ms (%zu events)\n", r.speed, f.what,
             Median(f.late), Max(f.late), f.late.size());
      printf("FIGURE deadline_%s_x%d %.3f ms target <=5 baseline %.3f\n", f.name, r.speed,
             Median(f.late), base);
    }
  }
  return status;
}

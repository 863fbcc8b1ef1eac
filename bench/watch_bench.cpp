// Watching a door: how soon a change on the door's screen reaches an attached viewer, and
// what an idle attached viewer costs the door. A headless pager runs with a caller on a
// socket pair; the caller types at the reason prompt and the time to the echo on the
// caller's line is the baseline for the time to the same key drawn at the viewer. Then the
// door idles at its prompt for a few seconds without and with a viewer attached. Last, a
// second viewer floods the door with keys and Backspaces as fast as it takes them while
// the caller types: the caller's echo then, beside its echo without the flood.
// Figures are also printed as "FIGURE <name> <value> <unit> target <op><value>".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "edge/watch_protocol.h"

#include "bench_setup.h"

namespace {
using Clock = std::chrono::steady_clock;


double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Reads what fd holds until needle is among it (or timeout); the time it came, or none.
bool WaitFor(int fd, std::string& seen, const std::string& needle, int timeout_ms,
             Clock::time_point* at) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (seen.find(needle) == std::string::npos) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
    if (at) *at = Clock::now();
  }
  return true;
}

// Processor time the process has used, in seconds: the scheduler's own count in
// nanoseconds (/proc/PID/schedstat), as the clock ticks of /proc/PID/stat are too coarse
// for a figure of a tenth of a percent.
double CpuSeconds(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  unsigned long long ns = 0;
  int n = fscanf(f, "%llu", &ns);
  fclose(f);
  return n == 1 ? double(ns) / 1e9 : -1;
}

int ConnectViewer(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  std::string seen;
  if (!WaitFor(fd, seen, "\n", 2000, nullptr) || seen.rfind(machine::kWatchGreeting, 0) != 0) {
    close(fd);
    return -1;
  }
  std::string hello = machine::WatchEncodeHello(80, 25, 0x7F, machine::kWatchFlagNoBell, "xterm");
  if (write(fd, hello.data(), hello.size()) != ssize_t(hello.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

void Drain(int fd) {
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 50) == 1 && read(fd, buf, sizeof buf) > 0) {
  }
}
}  // namespace

int main(int argc, char** argv) {
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string &prog = programs.keopager, &pcehost = programs.pcehost;
  const std::string tmpl = bench::ScratchDir("watch_bench");
  if (tmpl.empty()) return 1;
  std::string host = tmpl + "/host";
  if (!bench::MakeHost(pcehost, host)) {
    fprintf(stderr, "watch_bench: cannot make a host directory with %s\n", pcehost.c_str());
    return 1;
  }
  std::string sock = host + "/.vantor/node1.sock";

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    int line = dup(sv[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(host.c_str()) != 0) _exit(126);
    std::string com = "fd:" + std::to_string(line);
    setenv("PCEXPRESS", ".", 1);
    setenv("VANTOR_COM1", com.c_str(), 1);
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    unsetenv("VANTOR_WATCH");
    unsetenv("VANTOR_SCREEN_DUMP");
    execl(prog.c_str(), prog.c_str(), "-N1", (char*)nullptr);
    _exit(127);
  }
  close(sv[1]);
  int caller = sv[0];
  int status = 1;
  std::string seen;
  std::vector<double> echo, viewed, flooded;
  double idle_cpu = -1, watched_cpu = -1;
  int viewer = -1;
  do {
    if (!WaitFor(caller, seen, "Reason:", 10000, nullptr)) {
      fprintf(stderr, "watch_bench: the door did not show its reason prompt\n");
      break;
    }
    Drain(caller);
    struct stat st {};
    for (int i = 0; i < 200 && stat(sock.c_str(), &st) != 0; ++i) usleep(10000);
    viewer = ConnectViewer(sock);
    if (viewer < 0) {
      fprintf(stderr, "watch_bench: cannot attach a viewer at %s\n", sock.c_str());
      break;
    }
    Drain(viewer);

    // Latency: a typed key, to the caller's echo and to the viewer's drawing of it. Keys
    // alternate so the last field cell changes every time, even past the field's end.
    const int kKeys = 60;
    bool ok = true;
    for (int i = 0; i < kKeys && ok; ++i) {
      char key = "xy"[i % 2];
      std::string c, v;
      auto t0 = Clock::now();
      Clock::time_point tc, tv;
      ok = write(caller, &key, 1) == 1 && WaitFor(caller, c, std::string(1, key), 2000, &tc) &&
           WaitFor(viewer, v, std::string(1, key), 2000, &tv);
      if (ok) {
        echo.push_back(Ms(t0, tc));
        viewed.push_back(Ms(t0, tv));
      }
      usleep(20000);
      Drain(caller);
      Drain(viewer);
    }
    if (!ok) {
      fprintf(stderr, "watch_bench: a typed key did not reach the caller and the viewer\n");
      break;
    }

    // A viewer that floods: the caller's keys still echo at once.
    int flooder = ConnectViewer(sock);
    if (flooder < 0) {
      fprintf(stderr, "watch_bench: cannot attach the flooding viewer\n");
      break;
    }
    std::atomic<bool> stop{false};
    std::string keys;
    for (int i = 0; i < 500; ++i) keys += "x\x7f";
    std::string frame = machine::WatchEncodeKeys(keys.data(), keys.size());
    std::thread flood([&] {
      while (!stop && write(flooder, frame.data(), frame.size()) > 0) {
      }
    });
    std::thread drain([&] {
      char buf[65536];
      while (!stop && read(flooder, buf, sizeof buf) > 0) {
      }
    });
    std::thread others([&] {  // the first viewer and the caller's flood echo keep moving
      while (!stop) Drain(viewer);
    });
    usleep(500000);
    for (int i = 0; i < 30 && ok; ++i) {
      char key = "QR"[i % 2];
      std::string c;  // the flood's echo keeps coming: the key is looked for in what follows
      auto t0 = Clock::now();
      Clock::time_point tc;
      ok = write(caller, &key, 1) == 1 && WaitFor(caller, c, std::string(1, key), 20000, &tc);
      if (ok) flooded.push_back(Ms(t0, tc));
      usleep(20000);
    }
    stop = true;
    shutdown(flooder, SHUT_RDWR);
    flood.join();
    drain.join();
    others.join();
    close(flooder);
    Drain(caller);
    if (!ok) {
      fprintf(stderr, "watch_bench: a typed key was not echoed while a viewer flooded\n");
      break;
    }

    // Idle cost: the door at its prompt, first with the viewer attached, then without.
    const int kIdleMs = 4000;
    auto idle_for = [&](bool attached) {
      double c0 = CpuSeconds(pid);
      auto t0 = Clock::now();
      while (Ms(t0, Clock::now()) < kIdleMs) {
        if (attached) Drain(viewer);
        else usleep(50000);
      }
      double c1 = CpuSeconds(pid);
      return (c1 - c0) / (Ms(t0, Clock::now()) / 1000.0) * 100.0;
    };
    watched_cpu = idle_for(true);
    close(viewer);
    viewer = -1;
    usleep(100000);
    idle_cpu = idle_for(false);
    status = 0;
  } while (false);

  if (viewer >= 0) close(viewer);
  close(caller);  // the caller hangs up; the door ends
  int st;
  for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &st, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  std::string rm = std::string("rm -rf '") + tmpl + "'";
  if (system(rm.c_str()) != 0)
    fprintf(stderr, "watch_bench: could not remove %s\n", tmpl.c_str());
  if (status != 0) return status;

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  printf("a typed key drawn at an attached viewer: median %.2f ms, worst %.2f ms over %zu keys "
         "(baseline, its echo to the caller: median %.2f ms, worst %.2f ms)\n",
         median(viewed), worst(viewed), viewed.size(), median(echo), worst(echo));
  printf("door idle at its prompt: %.3f%% of a core with a viewer attached, %.3f%% without "
         "(baseline); the viewer adds %.3f%%\n",
         watched_cpu, idle_cpu, watched_cpu - idle_cpu);
  printf("the caller's echo while a viewer floods keys: median %.2f ms, worst %.2f ms over %zu "
         "keys\n", median(flooded), worst(flooded), flooded.size());
  printf("FIGURE watch_update_latency_worst %.2f ms target <20\n", worst(viewed));
  printf("FIGURE watch_flood_caller_echo_worst %.2f ms target <50 baseline %.2f\n",
         worst(flooded), worst(echo));
  printf("FIGURE watch_idle_viewer_cpu %.3f %% target <0.1\n", std::max(0.0, watched_cpu - idle_cpu));
  return 0;
}

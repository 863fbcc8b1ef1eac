// Figures of the pager as a program: the time `keopager -?` takes and the share of a core
// it uses while waiting at the reason prompt. Besides the readable lines, each figure is
// printed as "FIGURE <name> <value> <unit> target <op><value>" for tools/run_benches.sh.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

std::string Program() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  std::string d = dir ? dir : ".";
  return d + "/keopager";
}

// Times each run from before the fork until waitpid returns, so process creation, exec and exit
// all count. The result is the middle element after sorting: with 50 runs that is t[25], the 26th
// smallest. runs must be at least 1.
double HelpMs(const std::string& prog, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("VANTOR_CONSOLE", "headless", 1);
      setenv("VANTOR_SPEAKER", "none", 1);
      execl(prog.c_str(), prog.c_str(), "-?", (char*)nullptr);
      // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    int st;
    waitpid(pid, &st, 0);
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Processor time of a process in nanoseconds (the scheduler's own count, fine enough to
// resolve a few hundredths of a per cent over seconds).
double CpuNs(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  unsigned long long ns = 0;
  int n = fscanf(f, "%llu", &ns);
  fclose(f);
  return n == 1 ? double(ns) : -1;
}

// Collects all output in one string, so a needle split across two reads is still found. The 50 ms
// poll lets the deadline be checked while the program is silent. End of file or a read error gives
// false at once.
bool WaitFor(int fd, const char* needle, int ms) {
  std::string seen;
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char b[4096];
      ssize_t r = read(fd, b, sizeof b);
      if (r <= 0) return false;
      seen.append(b, size_t(r));
      if (seen.find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

double PromptCpuPercent(const std::string& prog, int seconds) {
  int master;
  winsize ws{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("VANTOR_SPEAKER", "none", 1);
    setenv("TERM", "xterm", 1);
    unsetenv("PCEXPRESS");
    char dir[] = "/tmp/vantor-bench-XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) {}
    execl(prog.c_str(), prog.c_str(), (char*)nullptr);
    _exit(127);
  }
  double pct = -1;
  if (WaitFor(master, "Reason:", 10000)) {
    double c0 = CpuNs(pid);
    auto t0 = Clock::now();
    // Keep reading the pty so the program never blocks on output.
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char b[4096];
        if (read(master, b, sizeof b) <= 0) break;
      }
    }
    double c1 = CpuNs(pid);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    pct = 100.0 * (c1 - c0) / 1e9 / wall;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return pct;
}
}  // namespace

int main(int argc, char** argv) {
  std::string prog = argc > 1 ? argv[1] : Program();
  // The prompt run starts in a scratch directory, so the path must not be relative.
  if (char* real = realpath(prog.c_str(), nullptr)) {
    prog = real;
    free(real);
  }
  if (access(prog.c_str(), X_OK) != 0) {
    fprintf(stderr, "usage: %s [path/to/keopager]  (or set VANTOR_BUILD_DIR)\n", argv[0]);
    return 2;
  }
  double help = HelpMs(prog, 50);
  printf("keopager -? (median of 50 runs): %.2f ms   (target < 5 ms)\n", help);
  printf("FIGURE pager_help_time %.2f ms target <5\n", help);
  double pct = PromptCpuPercent(prog, 5);
  if (pct < 0) {
    printf("waiting at the reason prompt: could not reach the prompt\n");
    printf("FIGURE pager_prompt_cpu n/a %%core target <0.1\n");
    return 1;
  }
  printf("waiting at the reason prompt: %.3f %% of one core   (target < 0.1 %%)\n", pct);
  printf("FIGURE pager_prompt_cpu %.3f %%core target <0.1\n", pct);
  return 0;
}

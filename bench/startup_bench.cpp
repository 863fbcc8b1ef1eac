// Start-up of the pager in remote mode: from the start of `keopager` to the first byte the
// caller receives, median over 20 calls. Besides the readable line, the figure is printed
// as "FIGURE <name> <value> <unit> target <op><value>" for tools/run_benches.sh.
#include <fcntl.h>
#include <poll.h>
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

namespace {
using Clock = std::chrono::steady_clock;

std::string BuildDir() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  return dir && *dir ? dir : ".";
}

bool MakeHost(const std::string& dir) {
  std::string pcehost = BuildDir() + "/pcehost";
  std::string cmd = "'" + pcehost + "' init '" + dir + "' --node 1 --force >/dev/null && '" +
                    pcehost + "' set '" + dir + "/PCEDOOR.DA1' LocalLogin=0 >/dev/null";
  return system(cmd.c_str()) == 0;
}

// One call: milliseconds to the first byte, or a negative value when none came.
double FirstByteMs(const std::string& prog, const std::string& host) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int line = dup(sv[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string com = "fd:" + std::to_string(line);
    setenv("PCEXPRESS", host.c_str(), 1);
    setenv("VANTOR_COM1", com.c_str(), 1);
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    unsetenv("VANTOR_SCREEN_DUMP");
    execl(prog.c_str(), prog.c_str(), "-N1", (char*)nullptr);
    _exit(127);
  }
  close(sv[1]);
  double ms = -1;
  pollfd p{sv[0], POLLIN, 0};
  if (pid > 0 && poll(&p, 1, 5000) == 1) {
    char b;
    if (read(sv[0], &b, 1) == 1)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  close(sv[0]);  // the caller hangs up; the door ends with 99
  if (pid > 0) {
    int st;
    for (int i = 0; i < 500 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &st, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  return ms;
}
}  // namespace

int main() {
  std::string prog = BuildDir() + "/keopager";
  char tmpl[] = "/tmp/startup_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string host = std::string(tmpl) + "/host";
  if (!MakeHost(host)) {
    fprintf(stderr, "startup_bench: cannot make a host directory with %s/pcehost\n",
            BuildDir().c_str());
    return 1;
  }
  const int kRuns = 20;
  std::vector<double> t;
  int failed = 0;
  FirstByteMs(prog, host);  // warm the page cache
  for (int i = 0; i < kRuns; ++i) {
    double ms = FirstByteMs(prog, host);
    if (ms < 0) ++failed;
    else t.push_back(ms);
  }
  std::string rm = std::string("rm -rf '") + tmpl + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "startup_bench: could not remove %s\n", tmpl);
  if (t.empty()) {
    fprintf(stderr, "startup_bench: no call sent a byte (%d failed)\n", failed);
    return 1;
  }
  std::sort(t.begin(), t.end());
  double median = t[t.size() / 2];
  printf("remote start to the caller's first byte: median %.2f ms over %zu calls (min %.2f, "
         "max %.2f)%s\n",
         median, t.size(), t.front(), t.back(), failed ? ", some calls sent nothing" : "");
  printf("FIGURE remote_first_byte %.2f ms target <20\n", median);
  return failed ? 1 : 0;
}

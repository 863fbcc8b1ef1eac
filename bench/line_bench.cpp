// A screen file to a TCP caller, end to end: the pager shows a 2 MB DEMO screen to a
// caller on a real socket, through the UART driver (its interrupt handler and the
// emulated 16550A) and through the FOSSIL driver, mirrored on the local screen as always.
// The figure is the bytes the caller received from the first to the reason prompt, per
// second; best of three calls per driver. Then a caller who stops reading: the door's
// share of a core while it waits in flow control.
//
//   line_bench [path/to/keopager [uart|fossil]]   (or VANTOR_BUILD_DIR=dir; pcehost beside it)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {
using Clock = std::chrono::steady_clock;

std::string BuildDir() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  return dir && *dir ? dir : ".";
}

// ANSI art lines: colour changes among CP437 blocks and text, 80 columns and a line end.
std::string MakeScreen(size_t bytes) {
  static const char* kColours[] = {"\x1b[0;36m", "\x1b[1;33;44m", "\x1b[0;35m", "\x1b[1;37m"};
  std::string s;
  uint32_t r = 0x2545F491u;
  while (s.size() < bytes) {
    for (int col = 0; col < 80;) {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      if (r % 7 == 0) s += kColours[(r >> 8) % 4];
      int run = 1 + int((r >> 12) % 12);
      char c = (r >> 20) % 2 ? char(0xDB - (r >> 24) % 4) : char('a' + (r >> 24) % 26);
      for (int i = 0; i < run && col < 80; ++i, ++col) s += c;
    }
    s += "\r\n";
  }
  return s;
}

bool Run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// The door's processor time so far, in seconds.
double CpuSeconds(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  const char* p = strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                   &stime) != 2)
    return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// One call: MB/s from the first byte to the reason prompt, or a negative value. With
// stalled set, the caller stops reading after its first 64 kB instead, and the result is
// the door's share of a core (percent) over the three seconds after a settling second.
double Call(const std::string& prog, const std::string& host, size_t* received,
            bool stalled = false) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small window, so a caller who stops reading stops the door's output soon.
  int small = 4096;
  if (stalled) setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(ls);
    return -1;
  }
  std::string com = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("PCEXPRESS", host.c_str(), 1);
    setenv("VANTOR_COM1", com.c_str(), 1);
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    unsetenv("VANTOR_SCREEN_DUMP");
    if (chdir(host.c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), "-N1", (char*)nullptr);
    _exit(127);
  }
  double rate = -1;
  pollfd p{ls, POLLIN, 0};
  int c = (pid > 0 && poll(&p, 1, 10000) == 1) ? accept4(ls, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(ls);
  if (c >= 0) {
    std::string tail;
    size_t got = 0;
    Clock::time_point first{};
    static char buf[1 << 16];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 20000) != 1) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      if (got == 0) first = Clock::now();
      got += size_t(n);
      if (stalled && got >= 65536) {
        sleep(1);
        double before = CpuSeconds(pid);
        Clock::time_point t0 = Clock::now();
        sleep(3);
        double used = CpuSeconds(pid) - before;
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        rate = before < 0 ? -1 : 100.0 * used / wall;
        break;
      }
      tail.append(buf, size_t(n));
      if (tail.find("Reason:") != std::string::npos) {
        double s = std::chrono::duration<double>(Clock::now() - first).count();
        rate = double(got) / 1e6 / s;
        break;
      }
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    *received = got;
    close(c);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return rate;
}
}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string prog = argc > 1 ? argv[1] : BuildDir() + "/keopager";
  if (char* real = realpath(prog.c_str(), nullptr)) {
    prog = real;
    free(real);
  }
  std::string pcehost = prog.substr(0, prog.rfind('/') + 1) + "pcehost";
  if (access(prog.c_str(), X_OK) != 0 || access(pcehost.c_str(), X_OK) != 0) {
    fprintf(stderr, "usage: %s [path/to/keopager]  (pcehost beside it; or VANTOR_BUILD_DIR)\n",
            argv[0]);
    return 2;
  }
  char tmpl[] = "/tmp/line_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string host = std::string(tmpl) + "/host";
  if (!Run("'" + pcehost + "' init '" + host + "' --node 1 --force >/dev/null")) return 1;
  const std::string screen = MakeScreen(2 << 20);
  {
    FILE* f = fopen((host + "/DEMO.ANS").c_str(), "wb");
    if (!f || fwrite(screen.data(), 1, screen.size(), f) != screen.size()) return 1;
    fclose(f);
  }
  int status = 0;
  struct Driver {
    const char* name;
    const char* figure;
    int code;
  };
  for (Driver d : {Driver{"UART", "line_screen_file_uart", 0},
                   Driver{"FOSSIL", "line_screen_file_fossil", 3}}) {
    if (argc > 2 && strcasecmp(argv[2], d.name) != 0) continue;
    if (!Run("'" + pcehost + "' set '" + host + "/PCEDOOR.DA1' LocalLogin=0 PortDriver=" +
             std::to_string(d.code) + " >/dev/null"))
      return 1;
    double best = -1;
    size_t got = 0;
    for (int i = 0; i < 3; ++i) best = std::max(best, Call(prog, host, &got));
    if (best < 0) {
      printf("%s driver: the caller did not get the screen and the prompt\n", d.name);
      printf("FIGURE %s n/a MB/s target >=20\n", d.figure);
      status = 1;
      continue;
    }
    printf("2 MB screen file to a TCP caller through the %s driver: %.1f MB/s (%zu bytes, best "
           "of 3)\n", d.name, best, got);
    printf("FIGURE %s %.1f MB/s target >=20\n", d.figure, best);
    // The same door with a caller who stops reading: it waits in flow control.
    double share = Call(prog, host, &got, true);
    double load = 0;
    if (FILE* f = fopen("/proc/loadavg", "r")) {
      if (fscanf(f, "%lf", &load) != 1) load = 0;
      fclose(f);
    }
    printf("a caller who stops reading, through the %s driver: the door uses %.2f%% of a core "
           "(load average %.2f)\n", d.name, share, load);
    printf("FIGURE %s_stalled_cpu %.2f %% target <10\n", d.figure, share);
  }
  Run(std::string("rm -rf '") + tmpl + "'");
  return status;
}

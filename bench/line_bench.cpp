// A screen file to a TCP caller, end to end: the pager shows a 2 MB DEMO screen to a
// caller on a real socket, through the UART driver (its interrupt handler and the
// emulated 16550A) and through the FOSSIL driver, mirrored on the local screen as always.
// The figure is the bytes the caller received from the first to the reason prompt, per
// second: the median of five calls per driver, interleaved with five runs of the same-run
// baseline, a loopback TCP copy of as many bytes written at the door's send size (4 KB),
// so that a loaded machine reads the same in the ratio. The input is real ANSI art when
// VANTOR_ANSI_CORPUS names a directory of .ANS files (each up to its Ctrl-Z, concatenated
// to 2 MB), else generated art; the load average is printed beside the figures. Then a
// caller who stops reading: the door's share of a core while it waits in flow control.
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
#include <vector>

#include "bench_setup.h"

namespace {
using bench::LoadAverage;
using Clock = std::chrono::steady_clock;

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

// Real art: every .ANS file of the directory up to its end-of-file mark, concatenated,
// as often as it takes to fill the file, without its bells.
std::string CorpusScreen(const char* dir, size_t bytes, int* files) {
  std::string s;
  *files = 0;
  std::string cmd = std::string("find '") + dir + "' -type f -iname '*.ans' | sort";
  FILE* list = popen(cmd.c_str(), "r");
  if (!list) return s;
  char path[4096];
  while (s.size() < bytes && fgets(path, sizeof path, list)) {
    path[strcspn(path, "\n")] = 0;
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    std::string art;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) art.append(buf, n);
    fclose(f);
    art = art.substr(0, art.find('\x1a'));
    // A bell is a tone the door sounds for its length, at any line speed: not the line's.
    art.erase(std::remove(art.begin(), art.end(), '\x07'), art.end());
    if (art.empty()) continue;
    s += art;
    ++*files;
  }
  pclose(list);
  // A corpus smaller than the file is sent again until the file is full.
  for (size_t one = s.size(); one > 0 && s.size() < bytes;) s.append(s, 0, one);
  if (s.size() > bytes) s.resize(bytes);
  return s;
}


double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The baseline: `bytes` over loopback TCP, written 4 KB at a time by a child and read here
// as the door's caller is read; MB/s from the first byte to the last.
double TcpCopy(size_t bytes) {
  int port = 0;
  int ls = bench::ListenLoopback(port);
  if (ls < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
    static char chunk[4096];
    memset(chunk, 'x', sizeof chunk);
    for (size_t sent = 0; sent < bytes;) {
      ssize_t n = write(s, chunk, std::min(sizeof chunk, bytes - sent));
      if (n <= 0) _exit(1);
      sent += size_t(n);
    }
    _exit(0);
  }
  int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  close(ls);
  double rate = -1;
  if (c >= 0) {
    static char buf[1 << 16];
    size_t got = 0;
    Clock::time_point first{};
    while (got < bytes) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      if (got == 0) first = Clock::now();
      got += size_t(n);
    }
    if (got == bytes) rate = double(got) / 1e6 / std::chrono::duration<double>(Clock::now() - first).count();
    close(c);
  }
  waitpid(pid, nullptr, 0);
  return rate;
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
  // A small window, so a caller who stops reading stops the door's output soon.
  int port = 0;
  int ls = bench::ListenLoopback(port, stalled ? 4096 : 0);
  if (ls < 0) return -1;
  std::string com = "tcp:127.0.0.1:" + std::to_string(port);
  pid_t pid = fork();
  if (pid == 0) {
    bench::ExecHeadlessDoor(prog, host, com);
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
  bench::Programs programs;
  if (!bench::FindPrograms(argc, argv, programs)) return 2;
  const std::string &prog = programs.keopager, &pcehost = programs.pcehost;
  const std::string tmpl = bench::ScratchDir("line_bench");
  if (tmpl.empty()) return 1;
  const std::string host = tmpl + "/host";
  if (!bench::MakeHost(pcehost, host)) return 1;
  int files = 0;
  const char* corpus = getenv("VANTOR_ANSI_CORPUS");
  std::string screen = corpus && *corpus ? CorpusScreen(corpus, 2 << 20, &files) : "";
  std::string input = files ? "real art, " + std::to_string(files) + " files of " + corpus
                            : std::string("generated art");
  if (screen.empty()) screen = MakeScreen(2 << 20);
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
    int target;  // MB/s
    std::vector<double> rates;
    size_t got = 0;
  };
  std::vector<Driver> drivers;
  for (Driver d : {Driver{"UART", "line_screen_file_uart", 0, 40, {}},
                   Driver{"FOSSIL", "line_screen_file_fossil", 3, 30, {}}})
    if (argc <= 2 || strcasecmp(argv[2], d.name) == 0) drivers.push_back(d);
  std::vector<double> base;
  double load0 = LoadAverage();
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    for (Driver& d : drivers) {
      if (!Run("'" + pcehost + "' set '" + host + "/PCEDOOR.DA1' LocalLogin=0 PortDriver=" +
               std::to_string(d.code) + " >/dev/null"))
        return 1;
      double r = Call(prog, host, &d.got);
      if (r > 0) d.rates.push_back(r);
    }
    double b = TcpCopy(screen.size());
    if (b > 0) base.push_back(b);
  }
  double baseline = Median(base);
  printf("input: %s, %zu bytes; load average %.2f at the start, %.2f at the end\n", input.c_str(),
         screen.size(), load0, LoadAverage());
  printf("baseline: loopback TCP copy of as many bytes in 4 KB writes, median of %zu: %.1f MB/s\n",
         base.size(), baseline);
  for (Driver& d : drivers) {
    if (d.rates.size() < kRounds) {
      printf("%s driver: the caller did not get the screen and the prompt\n", d.name);
      printf("FIGURE %s n/a MB/s target >=%d\n", d.figure, d.target);
      status = 1;
      continue;
    }
    double m = Median(d.rates);
    printf("2 MB screen file to a TCP caller through the %s driver: %.1f MB/s (%zu bytes, median "
           "of %d interleaved with the baseline), %.3f of the baseline\n",
           d.name, m, d.got, kRounds, baseline > 0 ? m / baseline : 0);
    printf("FIGURE %s %.1f MB/s target >=%d baseline %.1f\n", d.figure, m, d.target, baseline);
    if (baseline > 0) printf("FIGURE %s_ratio %.4f x\n", d.figure, m / baseline);
    // The same door with a caller who stops reading: it waits in flow control.
    if (!Run("'" + pcehost + "' set '" + host + "/PCEDOOR.DA1' LocalLogin=0 PortDriver=" +
             std::to_string(d.code) + " >/dev/null"))
      return 1;
    size_t got = 0;
    double share = Call(prog, host, &got, true);
    printf("a caller who stops reading, through the %s driver: the door uses %.2f%% of a core "
           "(load average %.2f)\n", d.name, share, LoadAverage());
    printf("FIGURE %s_stalled_cpu %.2f %% target <10\n", d.figure, share);
  }
  Run(std::string("rm -rf '") + tmpl + "'");
  return status;
}

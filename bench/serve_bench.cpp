// The dashboard under load: 64 headless doors, each with a TCP caller, served by one
// `pcehost serve` to one WebSocket client that reads like a browser. Measured: the
// server's share of a core while the doors idle and while all 64 page at once (the doors'
// own share beside it as the load), and the time from a key sent over the WebSocket to
// its echo in a screen frame (the echo's arrival at the caller's socket is the baseline).
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace {
using bench::kNone;
using bench::Max;
using bench::Median;
using Clock = std::chrono::steady_clock;
// This count also sets the number of screens and tones that main waits for, so the load and the
// checks change together.
constexpr int kDoors = 64;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of every thread of the process, in seconds.
double CpuSeconds(pid_t pid) {
  // Each thread's schedstat begins with its time on a processor in nanoseconds, so a sum over the
  // task directory covers the whole process at a finer grain than clock ticks. When the directory
  // can't be opened the result is kNone, which the isnan tests further down recognise.
  double total = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return kNone;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (FILE* f = fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (fscanf(f, "%llu", &ns) == 1) total += double(ns) / 1e9;
      fclose(f);
    }
  }
  closedir(d);
  return total;
}

// Both numbers stay at -1 until StartDoor fills them in. The text in seen only grows, so a larger
// size means that new output reached this caller.
struct Door {
  pid_t pid = -1;
  int caller = -1;
  std::string seen;
};

// The listener exists before the fork, so the door can dial as soon as it runs. Each door gets a
// port of its own, which ties the accepted connection to the right pid.
Door StartDoor(const std::string& prog, const std::string& host) {
  Door d;
  int port = 0;
  int ls = bench::ListenLoopback(port);
  if (ls < 0) return d;
  std::string com = "tcp:127.0.0.1:" + std::to_string(port);
  d.pid = fork();
  if (d.pid == 0) {
    bench::ExecHeadlessDoor(prog, host, com);
  }
  pollfd p{ls, POLLIN, 0};
  // The accept is reached only after poll reports a connection, so a door that never dials leaves
  // caller at -1 after ten seconds. The socket must be non-blocking because Pump reads it until
  // nothing is left.
  if (d.pid > 0 && poll(&p, 1, 10000) == 1)
    d.caller = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close(ls);
  return d;
}

// A WebSocket client as a browser is one: the upgrade with the cookie and the page's
// origin, then frames (the server's unmasked, ours masked).
struct Socket {
  int fd = -1;
  std::string in;
  bool Open(int port, const std::string& token) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    // Without this a small key frame could be held back by the kernel, and the wait would count as
    // echo latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string req = "GET /ws HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
                      host + "\r\nCookie: vantor_token=" + token + "\r\n\r\n";
    if (write(fd, req.data(), req.size()) != ssize_t(req.size())) return false;
    while (in.find("\r\n\r\n") == std::string::npos) {
      char b[4096];
      ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) return false;
      in.append(b, size_t(n));
    }
    if (in.rfind("HTTP/1.1 101", 0) != 0) return false;
    // Frames may arrive in the same read as the reply's headers, so only the headers are removed
    // and the rest is left for Next.
    in.erase(0, in.find("\r\n\r\n") + 4);
    // The handshake relies on blocking reads, but Next must return when no data waits, so the mode
    // changes here.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
  }
  // The next whole message, or false when none is there yet.
  bool Next(std::string& msg) {
    // Parsing comes before reading, so messages already buffered are handed out one per call
    // without touching the socket.
    for (;;) {
      if (in.size() >= 2) {
        // Lengths up to 125 sit in the second byte. The value 126 announces two more length bytes
        // and 127 eight, high byte first: 7E 01 2C gives 1 * 256 + 44 = 300 with a head of 4.
        size_t len = uint8_t(in[1]) & 0x7F, head = 2;
        if (len == 126 && in.size() >= 4)
          len = size_t(uint8_t(in[2])) << 8 | uint8_t(in[3]), head = 4;
        else if (len == 127 && in.size() >= 10) {
          len = 0;
          for (int i = 2; i < 10; ++i) len = len << 8 | uint8_t(in[i]);
          head = 10;
        } else if (len >= 126) {
          // A zero head means that the extended length has not fully arrived, so more must be read
          // before the frame can be measured.
          head = 0;
        }
        if (head && in.size() >= head + len) {
          msg = in.substr(head, len);
          int op = in[0] & 0x0F;
          in.erase(0, head + len);
          if (op == 1 || op == 2) return true;
          continue;  // a ping or the like
        }
      }
      char b[65536];
      ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) return false;
      in.append(b, size_t(n));
    }
  }
  void Send(const std::string& payload) {
    std::string f;
    // This byte marks a final frame of binary type.
    f += char(0x82);
    // The top bit says that the payload is masked. The length has to stay at 125 or less, as 126
    // and 127 announce longer forms.
    f += char(0x80 | payload.size());  // short frames only: keys
    // Four equal mask bytes let the loop below use one constant without tracking the position.
    f += std::string(4, '\x5a');
    for (char c : payload) f += char(c ^ 0x5a);
    (void)!write(fd, f.data(), f.size());
  }
};

// A NaN value prints as n/a, and a NaN baseline is left out of the line.
void Figure(const char* name, double v, const char* unit, const char* target, double base = kNone) {
  std::string t = std::string(" target ") + target;
  std::string b = std::isnan(base) ? "" : " baseline " + std::to_string(base);
  if (std::isnan(v))
    printf("FIGURE %s n/a %s%s%s\n", name, unit, t.c_str(), b.c_str());
  else
    printf("FIGURE %s %.3f %s%s%s\n", name, v, unit, t.c_str(), b.c_str());
}


struct Bench {
  std::vector<Door> doors;
  Socket ws;
  std::map<int, int> screens;  // node id -> screen frames
  std::set<int> tones;
  int last_screen_id = -1;

  // Reads the callers and the WebSocket for ms (or until stop says so).
  template <class Stop>
  bool Pump(double ms, Stop stop) {
    // Entry 0 is the WebSocket and entry i is door i - 1; the reads below depend on this order.
    std::vector<pollfd> p;
    p.push_back({ws.fd, POLLIN, 0});
    for (Door& d : doors) p.push_back({d.caller, POLLIN, 0});
    auto end = Clock::now() + std::chrono::microseconds(int64_t(ms * 1000));
    while (Clock::now() < end) {
      if (stop()) return true;
      // The floor of 1 keeps poll from spinning with a zero timeout during the last millisecond.
      int left = std::max(1, int(Ms(end - Clock::now())));
      if (poll(p.data(), p.size(), left) <= 0) continue;
      for (size_t i = 1; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        char b[65536];
        ssize_t n;
        while ((n = read(p[i].fd, b, sizeof b)) > 0) doors[i - 1].seen.append(b, size_t(n));
        // A closed connection would stay readable and wake every poll, whereas poll ignores a
        // negative descriptor.
        if (n == 0) p[i].fd = -1;
      }
      if (p[0].revents) {
        std::string m;
        while (ws.Next(m)) {
          // The node id needs bytes 1 and 2, so shorter messages are skipped, as are those that
          // open with a brace.
          if (m.size() < 3 || m[0] == '{') continue;
          // The id comes low byte first: bytes 2C 01 give 44 + 256 = 300. Keys writes it in the
          // same order.
          int id = uint8_t(m[1]) | uint8_t(m[2]) << 8;
          if (m[0] == 'D') ++screens[id], last_screen_id = id;
          if (m[0] == 'T') tones.insert(id);
        }
      }
    }
    // The last round may have met the condition just as the time ran out, so it is tested once
    // more.
    return stop();
  }
};

std::string Keys(int id, const std::string& k) {
  std::string m = "K";
  m += char(id & 0xFF);
  m += char(id >> 8);
  return m + k;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Programs progs;
  if (!bench::FindPrograms(argc, argv, progs)) return 2;
  const std::string& prog = progs.keopager;
  const std::string& pcehost = progs.pcehost;
  std::string root = bench::ScratchDir("serve-bench");
  if (root.empty()) return 1;
  Bench b;
  std::vector<std::string> dirs;
  for (int i = 0; i < kDoors; ++i) {
    std::string h = root + "/n" + std::to_string(i);
    if (!bench::MakeHost(pcehost, h)) return 1;
    dirs.push_back(h);
    b.doors.push_back(StartDoor(prog, h));
  }
  // Doors are checked in turn, each with up to 20 seconds of its own. A caller of -1 makes poll
  // time out until that deadline, and the run then ends with the error below.
  for (Door& d : b.doors) {
    auto end = Clock::now() + std::chrono::seconds(20);
    while (d.seen.find("Reason:") == std::string::npos && Clock::now() < end) {
      pollfd p{d.caller, POLLIN, 0};
      char buf[65536];
      ssize_t n;
      if (poll(&p, 1, 100) == 1 && (n = read(d.caller, buf, sizeof buf)) > 0)
        d.seen.append(buf, size_t(n));
    }
    if (d.seen.find("Reason:") == std::string::npos) {
      fprintf(stderr, "serve_bench: a door did not reach its prompt\n");
      return 1;
    }
  }

  int out[2];
  if (pipe(out) != 0) return 1;
  pid_t serve = fork();
  if (serve == 0) {
    // The server's first output line carries the port it was given and the token, and the parent
    // reads both from this pipe.
    dup2(out[1], 1);
    std::vector<const char*> argv = {pcehost.c_str(), "serve"};
    for (auto& d : dirs) argv.push_back(d.c_str());
    argv.push_back("--listen");
    argv.push_back("127.0.0.1:0");
    argv.push_back(nullptr);
    execv(pcehost.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below ends if the server exits
  // without printing a line.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  int port = 0;
  char token[128] = {};
  if (sscanf(line.c_str(), "open http://127.0.0.1:%d/?token=%127s", &port, token) != 2 ||
      !b.ws.Open(port, token)) {
    fprintf(stderr, "serve_bench: no dashboard (%s)\n", line.c_str());
    kill(serve, SIGKILL);
    return 1;
  }
  bool all = b.Pump(20000, [&] { return b.screens.size() == size_t(kDoors); });
  printf("%d doors served, %zu screens in the page\n", kDoors, b.screens.size());
  // One more second of reading takes in the opening frames still under way before the idle
  // measurement starts.
  b.Pump(1000, [] { return false; });

  // One door without a reading turns the whole sum into NaN, and Figure then drops the baseline.
  auto doors_cpu = [&] {
    double t = 0;
    for (Door& d : b.doors) t += CpuSeconds(d.pid);
    return t;
  };
  // Idle: the server and the doors over ten seconds.
  double s0 = CpuSeconds(serve), d0 = doors_cpu();
  auto t0 = Clock::now();
  b.Pump(10000, [] { return false; });
  double wall = Ms(Clock::now() - t0) / 1000;
  // Processor seconds over elapsed seconds: 0.05 s used in 10 s is 0.5 %. The doors' figure is a
  // sum over all of them, so it can pass 100.
  double idle = (CpuSeconds(serve) - s0) / wall * 100, idle_doors = (doors_cpu() - d0) / wall * 100;
  printf("idle: server %.2f %% of a core, the %d doors %.2f %%\n", idle, kDoors, idle_doors);

  // Key to echo: a letter typed and taken back on one node, many times.
  int id = b.screens.begin()->first;
  std::vector<double> echo, caller_echo;
  for (int i = 0; i < 40 && all; ++i) {
    // Odd rounds delete what even rounds typed, so the field never fills up.
    std::string key = (i % 2 == 0) ? "x" : "\x7f";
    std::vector<size_t> before;
    for (Door& d : b.doors) before.push_back(d.seen.size());
    // The count is taken before the key is sent, so that a quick echo still shows as an increase.
    int frames = b.screens[id];
    auto at = Clock::now();
    b.ws.Send(Keys(id, key));
    double at_caller = kNone;
    // Only one key is under way, so the first growth at any caller is taken as its echo, and no
    // mapping from node id to door is needed. The wait ends with the next screen frame of this
    // node, or after two seconds without a sample.
    b.Pump(2000, [&] {
      if (std::isnan(at_caller))
        for (size_t k = 0; k < b.doors.size(); ++k)
          if (b.doors[k].seen.size() > before[k]) {
            at_caller = Ms(Clock::now() - at);
          }
      return b.screens[id] > frames;
    });
    if (b.screens[id] > frames) echo.push_back(Ms(Clock::now() - at));
    if (!std::isnan(at_caller)) caller_echo.push_back(at_caller);
    // This pause also collects late output, which would otherwise be taken for the next key's
    // echo.
    b.Pump(20, [] { return false; });
  }
  printf("key to echo in the page: median %.2f ms, worst %.2f ms (at the caller %.2f ms)\n",
         Median(echo), Max(echo), Median(caller_echo));

  // Every node pages at once: the reason typed in the page, then five seconds of the
  // bars filling together, measured from the moment every tone has started.
  for (auto& [nid, n] : b.screens) b.ws.Send(Keys(nid, "bench\r"));
  bool paging_all = b.Pump(10000, [&] { return b.tones.size() == size_t(kDoors); });
  // The counters are read again here so that typing the reason and starting the tones stay out of
  // the paging figure.
  s0 = CpuSeconds(serve);
  d0 = doors_cpu();
  t0 = Clock::now();
  b.Pump(5000, [] { return false; });
  wall = Ms(Clock::now() - t0) / 1000;
  double paging = (CpuSeconds(serve) - s0) / wall * 100;
  double paging_doors = (doors_cpu() - d0) / wall * 100;
  printf("all paging: server %.2f %% of a core, the doors %.2f %% (%zu tones seen)\n", paging,
         paging_doors, b.tones.size());

  if (FILE* f = fopen("/proc/loadavg", "r")) {
    char load[64] = {};
    if (fgets(load, sizeof load, f)) printf("machine load (1, 5, 15 min): %.*s\n", 14, load);
    fclose(f);
  }
  Figure("serve_idle_64_cpu", idle, "%core", "<1", idle_doors);
  // If some tone never started, the load was not the full one, so the figure is given as n/a.
  Figure("serve_paging_64_cpu", paging_all ? paging : kNone, "%core", "<5", paging_doors);
  Figure("serve_key_echo_latency", Median(echo), "ms", "<=20", Median(caller_echo));
  Figure("serve_key_echo_worst", Max(echo), "ms", "-");

  kill(serve, SIGTERM);
  waitpid(serve, nullptr, 0);
  // The server has already been reaped here, and the doors follow before the directory they run in
  // is removed.
  for (Door& d : b.doors)
    if (d.pid > 0) kill(d.pid, SIGKILL), waitpid(d.pid, nullptr, 0);
  std::string rm = "rm -rf '" + root + "'";
  if (system(rm.c_str()) != 0) fprintf(stderr, "serve_bench: could not remove %s\n", root.c_str());
  // The exit status depends only on whether every screen appeared; a missed target does not change
  // it.
  return all ? 0 : 1;
}

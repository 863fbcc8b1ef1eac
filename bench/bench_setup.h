// The set-up the benches that run the door share: where the build is, the door program
// and the host stand-in beside it, a scratch directory, and a host directory for node 1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// A figure that could not be measured; printed as "n/a".
inline const double kNone = std::nan("");

// The middle of the runs (kNone without any): one run slowed by the machine's other work
// moves it no more than one lucky run.
inline double Median(std::vector<double> v) {
  if (v.empty()) return kNone;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
inline double Max(const std::vector<double>& v) {
  return v.empty() ? kNone : *std::max_element(v.begin(), v.end());
}

// The machine's load over the last minute, printed beside every figure; -1 when unknown.
inline double LoadAverage() {
  double l[1];
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

inline std::string BuildDir() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  return dir && *dir ? dir : ".";
}

struct Programs {
  std::string keopager, pcehost;
};

// The door program (the first argument, else the build's) made absolute, pcehost beside
// it; false, with the usage told, when either is missing. A caller gone mid-write is a
// figure, not the end of the bench: SIGPIPE is ignored.
inline bool FindPrograms(int argc, char** argv, Programs& out) {
  signal(SIGPIPE, SIG_IGN);
  out.keopager = argc > 1 ? argv[1] : BuildDir() + "/keopager";
  if (char* real = realpath(out.keopager.c_str(), nullptr)) {
    out.keopager = real;
    free(real);
  }
  out.pcehost = out.keopager.substr(0, out.keopager.rfind('/') + 1) + "pcehost";
  if (access(out.keopager.c_str(), X_OK) == 0 && access(out.pcehost.c_str(), X_OK) == 0)
    return true;
  fprintf(stderr, "usage: %s [path/to/keopager]  (pcehost beside it; or VANTOR_BUILD_DIR)\n",
          argv[0]);
  return false;
}

// A new scratch directory /tmp/<name>.XXXXXX; empty when none could be made.
inline std::string ScratchDir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// A host directory for node 1 whose caller logs in remotely.
inline bool MakeHost(const std::string& pcehost, const std::string& dir) {
  std::string cmd = "'" + pcehost + "' init '" + dir + "' --node 1 --force >/dev/null && '" +
                    pcehost + "' set '" + dir + "/PCEDOOR.DA1' LocalLogin=0 >/dev/null";
  return system(cmd.c_str()) == 0;
}

// A process's processor time so far (nanoseconds, from schedstat), its voluntary context
// switches (each a wake-up from a wait) and, when asked, its proportional set size.
struct Usage {
  double cpu_ns = 0, switches = 0, pss_kb = 0;
};
inline Usage ReadUsage(pid_t pid, bool with_pss = false) {
  Usage u;
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/schedstat", int(pid));
  if (FILE* f = fopen(path, "r")) {
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) == 1) u.cpu_ns = double(ns);
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  if (FILE* f = fopen(path, "r")) {
    unsigned long long v;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "voluntary_ctxt_switches: %llu", &v) == 1) u.switches = double(v);
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", int(pid));
  if (FILE* f = with_pss ? fopen(path, "r") : nullptr) {
    unsigned long long v;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "Pss: %llu kB", &v) == 1) u.pss_kb = double(v);
    fclose(f);
  }
  return u;
}

// A socket listening on a free loopback port for a door's caller, its port in port; -1 when
// none could be made. rcvbuf, when not 0, is the caller's receive window.
inline int ListenLoopback(int& port, int rcvbuf = 0) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) return -1;
  if (rcvbuf) setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(ls);
    return -1;
  }
  port = ntohs(a.sin_port);
  return ls;
}

// In a forked child: the door on node 1 of host, headless and silent, its COM1 line com,
// its standard I/O /dev/null.
[[noreturn]] inline void ExecHeadlessDoor(const std::string& prog, const std::string& host,
                                          const std::string& com) {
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

}  // namespace bench

// Delivery of the event log's lines.
#include "edge/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "machine/idle.h"
#include "machine/settings.h"
#include "edge/signals.h"
#include "edge/write_all.h"

namespace machine {

namespace {
enum class Target { kNone, kFile, kStderr, kSyslog };
Target g_target = Target::kNone;
int g_fd = -1;
std::string g_name;          // what VANTOR_LOG names
unsigned long g_dropped = 0;  // lines the log had no room for, not yet told
MachineEventSink g_sink = nullptr;

// A stop request and the going on after it, told once the door runs again (a signal
// handler may not write the log): the stop's moment is kept as the handler saw it.
volatile sig_atomic_t g_stop_pending = 0;
volatile time_t g_stopped_at = 0;

void NoteStop(bool stopping) {
  if (!stopping || g_stop_pending) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  g_stopped_at = ts.tv_sec;
  g_stop_pending = 1;
}

void TellStop(void*) {
  if (!g_stop_pending) return;
  g_stop_pending = 0;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  LogMachineEvent("stopped (SIGTSTP), going on after " +
                      std::to_string(long(ts.tv_sec - g_stopped_at)) + " s",
                  false);
}

bool SameFile(int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

// Opens the log file for appending without waiting on it (a FIFO nobody reads fails at
// once), and follows a symbolic link only as the kernel's protected_symlinks rule would in
// a directory others may write: when the link is the door's user's or the directory
// owner's. The link is read through a descriptor of its own, so the one checked is the one
// followed. -1 with the reason in why.
int OpenLogFile(const std::string& path, std::string& why) {
  std::string p = path;
  for (int hops = 0; hops < 16; ++hops) {
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
      why = std::string("cannot open: ") + std::strerror(errno);
      return -1;
    }
    struct stat ls {}, ds {};
    bool is_link = fstatat(dfd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
    int fd = is_link ? -1
                     : openat(dfd, name.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                  O_NOFOLLOW,
                              0640);
    // A link put there since the look is looked at again (the kernel may refuse it first).
    if (fd < 0 && !is_link && (errno == ELOOP || errno == EACCES) &&
        fstatat(dfd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode))
      is_link = true;
    if (!is_link) {
      int e = errno;
      close(dfd);
      if (fd < 0)
        why = e == ENXIO ? "cannot open: a FIFO that nobody reads"
                         : std::string("cannot open: ") + std::strerror(e);
      return fd;
    }
    int link = openat(dfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    char target[4096];
    ssize_t n = -1;
    if (link >= 0 && fstat(link, &ls) == 0 && fstat(dfd, &ds) == 0 && S_ISLNK(ls.st_mode))
      n = readlinkat(link, "", target, sizeof target - 1);
    if (link >= 0) close(link);
    close(dfd);
    if (n <= 0) {
      why = "cannot open: a symbolic link that cannot be read";
      return -1;
    }
    if ((ds.st_mode & (S_IWGRP | S_IWOTH)) && ls.st_uid != geteuid() && ls.st_uid != ds.st_uid) {
      why = "not followed: a symbolic link of uid " + std::to_string(ls.st_uid) + " in " + dir +
            ", which others may write";
      return -1;
    }
    target[n] = 0;
    p = target[0] == '/' ? std::string(target) : dir + "/" + target;
  }
  why = "cannot open: too many symbolic links";
  return -1;
}

// The log cannot be written: one line on standard error (where that reaches someone), and
// the door goes on without it.
void LogFailed(const std::string& why) {
  std::string line = "VANTOR_LOG=" + g_name + ": " + why + "; the door goes on without a log";
  LogShutdown();
  LogMachineEvent(line, true);
}

// A line is written only when the log takes it at once: a reader that stops reading costs
// the door lines, counted and told when there is room again, never a wait.
bool Deliver(int fd, const std::string& text, bool& failed) {
  failed = false;
  if (fd != g_fd) {
    // Standard error is shared with others and stays blocking: it is asked for room first.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) return false;  // no room now
    // A pipe whose reader went, a closed descriptor: the write says why.
    if (!(p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  ssize_t w;
  do {
    w = write(fd, text.data(), text.size());
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    failed = errno != EAGAIN;
    return false;
  }
  // A pipe takes a short line whole or not at all; anything else gets the rest now.
  if (size_t(w) < text.size() && !WriteAll(fd, text.data() + w, text.size() - size_t(w))) {
    failed = errno != EAGAIN;
    return false;
  }
  return true;
}

// Writes one line (and first the count of those dropped before it) to fd.
void WriteLine(int fd, const std::string& line) {
  bool failed = false;
  if (g_dropped) {
    // The note takes the dropped line's stamp: the time and place of the line it precedes.
    size_t at = line.find(" pid ");
    at = at == std::string::npos ? 0 : line.find(' ', at + 5);
    std::string note = (at == std::string::npos || at == 0 ? std::string() : line.substr(0, at + 1)) +
                       "log: " + std::to_string(g_dropped) +
                       " lines dropped, the log's reader was not reading\n";
    if (!Deliver(fd, note, failed)) {
      ++g_dropped;
      if (failed) LogFailed(std::string("cannot be written: ") + std::strerror(errno));
      return;
    }
    g_dropped = 0;
  }
  if (Deliver(fd, line + "\n", failed)) return;
  ++g_dropped;
  if (failed) LogFailed(std::string("cannot be written: ") + std::strerror(errno));
}
}  // namespace

void LogInit() {
  LogShutdown();
  static bool watching_stops = false;
  if (!watching_stops) {
    AddStopHook(NoteStop);
    AddServiceHook(TellStop, nullptr);
    watching_stops = true;
  }
  std::string v = GetSetting("VANTOR_LOG");
  g_dropped = 0;
  if (v.empty()) return;
  g_name = v;
  if (v == "stderr") {
    g_target = Target::kStderr;
  } else if (v == "syslog") {
    openlog(program_invocation_short_name, LOG_PID, LOG_USER);
    g_target = Target::kSyslog;
  } else {
    std::string why;
    g_fd = OpenLogFile(v, why);
    if (g_fd < 0) return LogFailed(why);
    g_target = Target::kFile;
  }
}

bool LogOpen() { return g_target != Target::kNone; }

namespace {
LogScreens g_screens;
}  // namespace

void SetLogScreens(const LogScreens& screens) { g_screens = screens; }

bool StderrIsElsewhere() {
  struct stat st;
  if (fstat(2, &st) != 0) return false;
  int terminal = g_screens.terminal_fd ? g_screens.terminal_fd() : -1;
  if (SameFile(terminal, st)) return false;
  bool line_on_stdio = g_screens.line_on_stdio && g_screens.line_on_stdio();
  if (line_on_stdio && (SameFile(0, st) || SameFile(1, st))) return false;
  return true;
}

void StderrWriteLine(const std::string& line) { WriteAll(2, (line + "\n").data(), line.size() + 1); }

void LogWrite(const std::string& line) {
  switch (g_target) {
    case Target::kNone:
      break;
    case Target::kFile:
      WriteLine(g_fd, line);
      break;
    case Target::kStderr:
      if (StderrIsElsewhere()) WriteLine(2, line);
      break;
    case Target::kSyslog: {
      // syslog stamps its own time.
      size_t sp = line.find(' ');
      syslog(LOG_INFO, "%s", sp == std::string::npos ? line.c_str() : line.c_str() + sp + 1);
      break;
    }
  }
}

void LogShutdown() {
  if (g_target == Target::kFile) close(g_fd);
  if (g_target == Target::kSyslog) closelog();
  g_fd = -1;
  g_target = Target::kNone;
}

void SetMachineEventSink(MachineEventSink sink) { g_sink = sink; }

void LogMachineEvent(const std::string& words, bool alert) {
  if (g_sink) g_sink(words, alert);
  else if (alert && StderrIsElsewhere()) StderrWriteLine(words);
}

}  // namespace machine

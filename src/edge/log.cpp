// Delivery of the event log's lines.
#include "edge/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "edge/console.h"
#include "machine/idle.h"
#include "machine/settings.h"
#include "edge/signals.h"
#include "edge/write_all.h"

namespace machine {

namespace {
enum class Target { kNone, kFile, kStderr, kSyslog };
Target g_target = Target::kNone;
int g_fd = -1;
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
  if (v.empty()) return;
  if (v == "stderr") {
    g_target = Target::kStderr;
  } else if (v == "syslog") {
    openlog(program_invocation_short_name, LOG_PID, LOG_USER);
    g_target = Target::kSyslog;
  } else {
    g_fd = open(v.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (g_fd < 0) {
      AddMachineSettingError(
          SettingProblemLine("VANTOR_LOG", v, std::string("cannot open: ") + std::strerror(errno)));
      return;
    }
    g_target = Target::kFile;
  }
}

bool LogOpen() { return g_target != Target::kNone; }

bool StderrIsElsewhere() {
  struct stat st;
  if (fstat(2, &st) != 0) return false;
  if (SameFile(ConsoleTerminalFd(false), st)) return false;
  if (ConsoleLineOnStdio() && (SameFile(0, st) || SameFile(1, st))) return false;
  return true;
}

void StderrWriteLine(const std::string& line) { WriteAll(2, (line + "\n").data(), line.size() + 1); }

void LogWrite(const std::string& line) {
  switch (g_target) {
    case Target::kNone:
      break;
    case Target::kFile:
      WriteAll(g_fd, (line + "\n").data(), line.size() + 1);
      break;
    case Target::kStderr:
      if (StderrIsElsewhere()) StderrWriteLine(line);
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

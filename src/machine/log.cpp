// Delivery of the event log's lines.
#include "machine/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "machine/write_all.h"

namespace machine {

namespace {
enum class Target { kNone, kFile, kStderr, kSyslog };
Target g_target = Target::kNone;
int g_fd = -1;
MachineEventSink g_sink = nullptr;

// Device and inode numbers identify the file, so separately opened descriptors on one terminal
// still match; a negative or closed fd matches nothing.
bool SameFile(int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}
}  // namespace

void LogInit() {
  // A repeated start first releases the earlier target, so no descriptor is left open.
  LogShutdown();
  std::string v = GetSetting("VANTOR_LOG");
  if (v.empty()) return;
  if (v == "stderr") {
    g_target = Target::kStderr;
  } else if (v == "syslog") {
    openlog(program_invocation_short_name, LOG_PID, LOG_USER);
    g_target = Target::kSyslog;
  } else {
    // O_APPEND puts every write at the file's current end; O_NOCTTY keeps a terminal path from
    // becoming the controlling terminal.
    g_fd = open(v.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (g_fd < 0) {
      // The target stays kNone here, so LogWrite drops its lines.
      AddMachineSettingError(
          SettingProblemLine("VANTOR_LOG", v, std::string("cannot open: ") + std::strerror(errno)));
      return;
    }
    g_target = Target::kFile;
  }
}

bool LogOpen() { return g_target != Target::kNone; }

// False when stderr is closed, or is the console's terminal or the stdio line, where log text
// would mix with the session's output.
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
      // Cuts through the first space: "12:00:01 caller gone" goes out as "caller gone", a line
      // without a space whole.
      syslog(LOG_INFO, "%s", sp == std::string::npos ? line.c_str() : line.c_str() + sp + 1);
      break;
    }
  }
}

// Resetting the target makes a second call harmless.
void LogShutdown() {
  if (g_target == Target::kFile) close(g_fd);
  if (g_target == Target::kSyslog) closelog();
  g_fd = -1;
  g_target = Target::kNone;
}

void SetMachineEventSink(MachineEventSink sink) { g_sink = sink; }

void LogMachineEvent(const std::string& words, bool alert) {
  // A sink gets every event; without one, only alerts are shown.
  if (g_sink) g_sink(words, alert);
  else if (alert && StderrIsElsewhere()) StderrWriteLine(words);
}

}  // namespace machine

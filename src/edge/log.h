// The event log's Linux edge (VANTOR_LOG): a file appended to, standard error or syslog.
// The run time builds the lines; this only delivers them.
#pragma once

#include <string>

namespace machine {

// Opens what VANTOR_LOG names; a file that cannot be opened is a setting problem.
void LogInit();
// A log was asked for and is open.
bool LogOpen();
// Delivers one line (no line end) to the log, in one write so nodes sharing a file do
// not interleave. Standard error as the log is left out while it is the sysop's screen
// or the caller's line.
void LogWrite(const std::string& line);
// Standard error reaches someone other than the sysop's screen and the caller: a host's
// log, a file, a systemd journal.
bool StderrIsElsewhere();
// Where the sysop's screen and the caller's line are, as the console knows them: the
// terminal's descriptor (-1 for none) and whether the line is standard I/O. Power-on sets
// them, so the log asks the console without including it; unset, neither is anywhere.
struct LogScreens {
  int (*terminal_fd)() = nullptr;
  bool (*line_on_stdio)() = nullptr;
};
void SetLogScreens(const LogScreens& screens);
// Writes one line to standard error (callers check StderrIsElsewhere first).
void StderrWriteLine(const std::string& line);
void LogShutdown();

// Events the machine notices itself (a caller's window smaller than the screen, the
// terminal a line settled on): the run time stamps them into its log once it has set the
// sink; before that an alert goes to standard error when that reaches someone else.
using MachineEventSink = void (*)(const std::string& words, bool alert);
void SetMachineEventSink(MachineEventSink sink);
void LogMachineEvent(const std::string& words, bool alert);

}  // namespace machine

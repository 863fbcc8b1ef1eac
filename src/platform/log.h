// The event log of a run (VANTOR_LOG): one line per event,
// "<ISO 8601 time> node <N> pid <P> <event words>". The first line of a run has the word
// "start", the last "exit <code>" and what the code means.
//
//   rt::LogEvent("paging reason %s", reason);     // an event, to the log only
//   rt::LogAlert("drop file %s: not found", name); // a problem: also to standard error
//                                                  // when no log is set and stderr is
//                                                  // neither the sysop's screen nor the line
#pragma once

#include <string>

namespace rt {

// Text from the DOS side (a caller's reason, a path typed at the local keyboard) is code
// page 437; the log is UTF-8. Bytes below 0x80 are kept, so the log still escapes controls.
std::string DosTextForLog(const std::string& dos);

// Takes the events the machine notices into this log (the run time's start-up does it).
void LogTakeMachineEvents();
// The node the lines name (0 until the door knows it).
void LogSetNode(int node);
// Writes the "start" line with the words after it; lines logged before it wait in order
// and follow it. Without it, the end writes a bare "start" first.
void LogStart(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogEvent(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogAlert(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A problem that ends the program: to the log and to standard error both (unless standard
// error is the sysop's screen or the caller's line, or already the log).
void LogStop(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The start line's words when the program ends before LogStart (default "start").
void LogSetStartWords(const std::string& words);
// What the exit code means this time, when the general meaning of the code is not enough
// ("sysop hung up"); kept until the end.
void SetExitMeaning(const char* text);
// The last line, written by the end of the program.
void LogExit(int code, bool runtime_error);
// The general meaning of an exit code.
const char* ExitCodeMeaning(int code);

}  // namespace rt

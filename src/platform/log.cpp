// Building the event log's lines; the machine delivers them.
#include "platform/log.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "edge/log.h"
#include "edge/signals.h"
#include "edge/terminal_cp437.h"
#include "machine/settings.h"

namespace rt {

namespace {
// Formats each event as one line of time, node, pid and words, and hands it to the machine layer,
// which delivers it to the log or to standard error. The event calls turn their arguments into
// words with Format and pass them to Emit, which stamps the time. Until Start has run, Emit keeps
// events for an open log in g_held; Start writes the start line first and then empties that queue.
// LogExit runs Start itself if nothing else did, and then writes the closing line.
int g_node = 0;
bool g_started = false;
std::string g_start_words = "start";
std::string g_meaning;
// An event waiting for the start line. It keeps its own time but no node, since Line reads g_node
// only when Start writes it out, so an early event carries the node set meanwhile.
struct Held {
  std::string time, words;
};
std::vector<Held> g_held;

std::string Now() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[40], zone[8];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  strftime(zone, sizeof zone, "%z", &tm);  // +hhmm; ISO 8601's extended form has a colon
  std::string z = zone;
  // Turns +0200 into +02:00; a zone text of any other length is left as it is.
  if (z.size() == 5) z.insert(3, ":");
  return buf + z;
}

std::string Format(const char* fmt, va_list ap) {
  char buf[512];
  // Words past 511 bytes are cut here, before escaping, so the returned string may be longer than
  // the buffer.
  vsnprintf(buf, sizeof buf, fmt, ap);
  // One event is one line, whatever the words carry (a caller's reason, a file's field):
  // control characters are written as \xNN, never as themselves.
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const char* p = buf; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    } else {
      s += char(c);
    }
  }
  return s;
}

std::string Line(const std::string& time, const std::string& words) {
  return time + " node " + std::to_string(g_node) + " pid " + std::to_string(getpid()) + " " +
         words;
}

void Emit(const std::string& words, bool alert, bool everywhere = false) {
  std::string time = Now();
  bool log_is_stderr = machine::LogOpen() && machine::GetSetting("VANTOR_LOG") == "stderr";
  // An alert goes to standard error when no log is open. With everywhere set it goes there beside
  // an open log too, except when that log is standard error itself, which would show it twice.
  bool to_stderr = alert && (!machine::LogOpen() || (everywhere && !log_is_stderr));
  if (to_stderr && machine::StderrIsElsewhere())
    machine::StderrWriteLine(Line(time, words));
  if (!machine::LogOpen()) return;
  if (!g_started) {
    g_held.push_back({time, words});
    return;
  }
  machine::LogWrite(Line(time, words));
}

void Start(const std::string& words) {
  g_started = true;
  if (machine::LogOpen()) {
    machine::LogWrite(Line(Now(), words));
    for (const Held& h : g_held) machine::LogWrite(Line(h.time, h.words));
  }
  g_held.clear();
}
}  // namespace

std::string DosTextForLog(const std::string& dos) {
  std::string out;
  out.reserve(dos.size());
  for (char c : dos) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out += c;
    else
      machine::AppendCp437(out, b);
  }
  return out;
}

void LogTakeMachineEvents() {
  machine::SetMachineEventSink([](const std::string& words, bool alert) { Emit(words, alert); });
}

void LogSetNode(int node) { g_node = node; }

void LogStart(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string words = Format(fmt, ap);
  va_end(ap);
  if (!g_started) Start(words);
}

void LogEvent(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string words = Format(fmt, ap);
  va_end(ap);
  Emit(words, false);
}

void LogAlert(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string words = Format(fmt, ap);
  va_end(ap);
  Emit(words, true);
}

void LogStop(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string words = Format(fmt, ap);
  va_end(ap);
  Emit(words, true, true);
}

void LogSetStartWords(const std::string& words) { g_start_words = words; }

void SetExitMeaning(const char* text) { g_meaning = text ? text : ""; }

const char* ExitCodeMeaning(int code) {
  switch (code) {
    case 0: return "normal end";
    case 1: return "bad argument or caller sent back";
    case 2: return "bad node switch";
    case 78: return "bad setting";
    case 99: return "carrier lost";
    case 255: return "Ctrl-Break or no return from the shell";
    default: break;
  }
  if (code > 128 && code < 128 + 32) return "ended by a signal";
  return "port failure";
}

void LogExit(int code, bool runtime_error) {
  // Must come before the events below: while no start line is written, Emit would only queue them,
  // and nothing later in the run would write them out.
  if (!g_started) Start(g_start_words);
  // Requests to end that came once the end was chosen: noted, the code stands.
  constexpr int kNamed = 8;
  int late[kNamed];
  int n = machine::TakeLateSignals(late, kNamed);
  // n can exceed the array: with 10 late signals, eight are named here and the line after the loop
  // reports 2 more.
  for (int i = 0; i < n && i < kNamed; ++i) {
    const char* name = sigabbrev_np(late[i]);
    LogEvent("signal SIG%s while ending: exit %d stands", name ? name : "?", code);
  }
  if (n > kNamed) LogEvent("%d more signals while ending", n - kNamed);
  std::string meaning = g_meaning;
  if (meaning.empty()) {
    // Tested before the code's number, because run-time error 200, for example, would otherwise
    // read as a port failure.
    if (runtime_error) {
      meaning = "run-time error";
    } else if (code > 128 && code < 128 + 32) {
      const char* name = sigabbrev_np(code - 128);
      meaning = std::string("ended by SIG") + (name ? name : "?");
    } else {
      meaning = ExitCodeMeaning(code);
    }
  }
  if (machine::LogOpen()) machine::LogWrite(Line(Now(), "exit " + std::to_string(code) + " " + meaning));
}

}  // namespace rt

// The table of machine settings and their parsers.
#include "machine/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "machine/line_spec.h"

namespace machine {

namespace {

std::vector<std::string>& Errors() {
  static std::vector<std::string> v;
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One of a fixed list of words (a null ends it early), in any case; the list's own
// spelling is the value.
template <typename Words>
bool OneOf(const std::string& raw, const Words& words, std::string& value, std::string& why) {
  std::string l = Lower(raw);
  for (const char* w : words) {
    if (w && l == Lower(w)) {
      value = w;
      return true;
    }
  }
  why = "unknown value";
  return false;
}
bool OneOf(const std::string& raw, std::initializer_list<const char*> words, std::string& value,
           std::string& why) {
  return OneOf<std::initializer_list<const char*>>(raw, words, value, why);
}

bool ParseSpeaker(const std::string& raw, std::string& value, std::string& why) {
  if (Lower(raw.substr(0, 4)) == "wav:") {
    if (raw.size() == 4) {
      why = "no file name after wav:";
      return false;
    }
    value = "wav:" + raw.substr(4);
    return true;
  }
  return OneOf(raw, {"auto", "pcspkr", "pcm", "none"}, value, why);
}

bool ParseDirectory(const std::string& raw, std::string& value, std::string& why) {
  std::string path = raw;
  if (path[0] != '/') {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) path = std::string(buf) + "/" + path;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "not a directory";
    return false;
  }
  value = raw;
  return true;
}

// A file the door makes (a screen dump, the watch socket) cannot be a folder.
bool ParseFileName(const std::string& raw, std::string& value, std::string& why) {
  struct stat st;
  if ((!raw.empty() && raw.back() == '/') || (stat(raw.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    why = "names a directory, not a file";
    return false;
  }
  value = raw;
  return true;
}

// The watch socket is made as the door starts, where the sysop's viewer looks for it: a
// folder that is not there is a mistake in the setting.
bool ParseSocketPath(const std::string& raw, std::string& value, std::string& why) {
  if (!ParseFileName(raw, value, why)) return false;
  size_t slash = raw.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : raw.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "no directory " + dir;
    return false;
  }
  return true;
}

bool ParseWatch(const std::string& raw, std::string& value, std::string& why) {
  if (OneOf(raw, {"off"}, value, why)) return true;
  if (!raw.empty() && raw.back() == '/') {
    struct stat st;
    if (stat(raw.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      why = "no directory " + raw;
      return false;
    }
    value = raw;
    return true;
  }
  return ParseSocketPath(raw, value, why);
}

// How many connections a node's watch point serves at once.
bool ParseConnections(const std::string& raw, std::string& value, std::string& why) {
  bool digits = !raw.empty() && raw.size() <= 3;
  for (char c : raw) digits = digits && c >= '0' && c <= '9';
  unsigned long n = digits ? std::strtoul(raw.c_str(), nullptr, 10) : 0;
  if (n < 1 || n > 256) {
    why = "not a number from 1 to 256";
    return false;
  }
  value = std::to_string(n);
  return true;
}

bool ParseCommand(const std::string& raw, std::string& value, std::string& why) {
  if (raw.find_first_not_of(" \t") == std::string::npos) {
    why = "no command";
    return false;
  }
  value = raw;
  return true;
}

bool ParseLog(const std::string& raw, std::string& value, std::string& why) {
  if (OneOf(raw, {"stderr", "syslog"}, value, why)) return true;
  value = raw;
  return true;
}

constexpr SettingDef kTable[] = {
    {.name = "VANTOR_COM", .first = '1', .last = '8', .kind = SettingKind::kLine,
     .fallback = "none: the UART is there (COM1-COM4) with nothing attached; profile `auto` with "
                 "telnet, else `cp437`"},
    {.name = "VANTOR_UART", .kind = SettingKind::kWords,
     .words = {"8250B", "16450", "16550", "16550A"}, .unknown = "UART type",
     .fallback = "`16550A`"},
    {.name = "VANTOR_FOSSIL", .kind = SettingKind::kWords, .words = {"on", "off"},
     .about = "(no FOSSIL driver loaded)", .fallback = "`on`"},
    {.name = "VANTOR_DRIVE_", .first = 'A', .last = 'Z',
     .about = "a Linux directory for that drive letter",
     .fallback = "C: is `/`, the current drive is C:", .accepted = "an existing Linux directory",
     .parse = ParseDirectory},
    {.name = "VANTOR_EMS", .kind = SettingKind::kKilobytes, .max_kb = 32768,
     .about = "kilobytes of expanded memory, 0 for none", .fallback = "4096"},
    {.name = "VANTOR_XMS", .kind = SettingKind::kKilobytes, .max_kb = 65535,
     .about = "kilobytes of extended memory, 0 for none", .fallback = "16384"},
    {.name = "VANTOR_CONSOLE", .kind = SettingKind::kWords, .words = {"auto", "tty", "headless"},
     .fallback = "`auto`: the terminal when standard input and output are one, else headless"},
    {.name = "VANTOR_SPEAKER", .about = "`auto`, `pcspkr`, `pcm`, `wav:FILE`, `none`",
     .fallback = "`auto`", .accepted = "auto, pcspkr, pcm, wav:FILE or none",
     .parse = ParseSpeaker},
    {.name = "VANTOR_SCREEN_DUMP", .about = "a file name", .fallback = "none",
     .accepted = "a file name", .parse = ParseFileName},
    {.name = "VANTOR_WATCH",
     .about = "a Unix socket path, a directory ending in `/` (node N's socket is `node<N>.sock` "
              "there), or `off`",
     .fallback = "`<host dir>/.vantor/node<N>.sock`",
     .accepted = "a socket path in an existing directory, an existing directory ending in /, or off",
     .parse = ParseWatch},
    {.name = "VANTOR_WATCH_CONNECTIONS",
     .about = "connections one node's watch point serves at once (viewers, status queries, those "
              "still greeting), 1 to 256: each viewer costs the door a redraw of every change and "
              "up to 256 KB of held drawing, so the limit keeps a node's worst case small and a "
              "runaway script from starving the caller",
     .fallback = "16", .accepted = "a number from 1 to 256", .parse = ParseConnections},
    {.name = "VANTOR_LOG", .about = "a file (appended), `stderr`, `syslog`",
     .fallback = "none (problems to stderr when it is not the sysop's screen)",
     .accepted = "a file name, stderr or syslog", .parse = ParseLog},
    {.name = "VANTOR_ON_PAGE",
     .about = "a command run (no shell) when paging starts, with `VANTOR_PAGE_*` variables (node, "
              "caller, user number, peer; never the reason)",
     .fallback = "none", .accepted = "a command", .parse = ParseCommand},
    {.name = "VANTOR_TEXT_DIR",
     .about = "a directory of CHATSTART, CHATEND, LOCKOUT and TIMEOUT for a DOOR32.SYS or "
              "DOOR.SYS call",
     .fallback = "the drop file's directory", .accepted = "an existing Linux directory",
     .parse = ParseDirectory},
    {.name = "VANTOR_RECORD",
     .about = "a directory: each call written as an asciicast v2 file `<node>-<time>.cast` (0600)",
     .fallback = "none", .accepted = "an existing directory", .parse = ParseDirectory},
    {.name = "VANTOR_DROPFILE",
     .about = "a drop file of any kind the door reads (PCEDOOR.DA<n>, DOOR32.SYS, DOOR.SYS)",
     .fallback = "looked for in the host directory", .accepted = "a file name",
     .parse = ParseFileName},
};

// The words of a kWords row, as far as they go.
template <typename Fn>
void ForEachWord(const SettingDef& def, Fn fn) {
  for (const char* w : def.words)
    if (w) fn(w);
}

// "a, b or c" of the row's words, each put in quote marks q.
std::string WordList(const SettingDef& def, const char* q, const char* between) {
  std::string out;
  int n = 0, count = 0;
  ForEachWord(def, [&](const char*) { ++count; });
  ForEachWord(def, [&](const char* w) {
    if (n > 0) out += n == count - 1 ? between : ", ";
    out += q + std::string(w) + q;
    ++n;
  });
  return out;
}

bool ParseKilobytes(const SettingDef& def, const std::string& raw, std::string& value,
                    std::string& why) {
  bool digits = !raw.empty() && raw.size() <= 9;
  for (char c : raw) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    why = "not a number of kilobytes";
    return false;
  }
  unsigned long n = std::strtoul(raw.c_str(), nullptr, 10);
  if (n > def.max_kb) {
    why = "more than " + std::to_string(def.max_kb) + " kilobytes";
    return false;
  }
  value = std::to_string(n);
  return true;
}

// What the environment held for each setting at power-on, and its canonical value.
struct Taken {
  std::string raw, value;
};
std::map<std::string, Taken> g_values;
bool g_loaded = false;

// Reads one variable: its canonical value, or "" when unset or refused (then recorded).
Taken ReadOne(const SettingDef& def, const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !*v) return {};
  std::string value, why;
  if (ParseSetting(def, v, value, why)) return {v, value};
  AddMachineSettingError(SettingProblemLine(name, v, why + "; accepted: " + SettingAccepted(def)));
  return {v, ""};
}

template <typename Fn>
void ForEachName(const SettingDef& def, Fn fn) {
  if (!def.first) {
    fn(std::string(def.name));
    return;
  }
  for (char c = def.first; c <= def.last; ++c) fn(def.name + std::string(1, c));
}

}  // namespace

const std::vector<std::string>& MachineSettingErrors() { return Errors(); }
void AddMachineSettingError(const std::string& line) { Errors().push_back(line); }
void ClearMachineSettingErrors() { Errors().clear(); }

std::span<const SettingDef> SettingTable() { return kTable; }

std::string SettingValues(const SettingDef& def) {
  if (def.kind == SettingKind::kLine) return LineSpecValues();
  if (def.kind != SettingKind::kWords) return def.about;
  std::string v = WordList(def, "`", ", ");
  return *def.about ? v + " " + def.about : v;
}

std::string SettingAccepted(const SettingDef& def) {
  switch (def.kind) {
    case SettingKind::kWords: return WordList(def, "", " or ");
    case SettingKind::kKilobytes:
      return "a number of kilobytes from 0 to " + std::to_string(def.max_kb);
    case SettingKind::kLine: return LineSpecAccepted();
    case SettingKind::kForm: break;
  }
  return def.accepted;
}

bool ParseSetting(const SettingDef& def, const std::string& raw, std::string& value,
                  std::string& why) {
  switch (def.kind) {
    case SettingKind::kWords:
      if (OneOf(raw, def.words, value, why)) return true;
      why = std::string("unknown ") + def.unknown;
      return false;
    case SettingKind::kKilobytes: return ParseKilobytes(def, raw, value, why);
    case SettingKind::kLine: return CanonicalLineSpec(raw, value, why);
    case SettingKind::kForm: break;
  }
  return def.parse(raw, value, why);
}

std::string SettingTitle(const SettingDef& def) {
  if (!def.first) return def.name;
  return def.name + std::string(1, def.first) + " ... " + def.name + std::string(1, def.last);
}

const SettingDef* FindSetting(const std::string& name) {
  for (const SettingDef& d : kTable) {
    std::string base = d.name;
    if (!d.first) {
      if (name == base) return &d;
    } else if (name.size() == base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
               name.back() >= d.first && name.back() <= d.last) {
      return &d;
    }
  }
  return nullptr;
}

void LoadSettings() {
  g_values.clear();
  for (const SettingDef& d : kTable)
    ForEachName(d, [&](const std::string& name) {
      Taken t = ReadOne(d, name);
      if (!t.raw.empty()) g_values[name] = t;
    });
  g_loaded = true;
}

void UnloadSettings() {
  g_values.clear();
  g_loaded = false;
}

std::string GetSetting(const std::string& name) {
  const SettingDef* d = FindSetting(name);
  if (!d) return std::string();
  auto it = g_values.find(name);
  const char* now = std::getenv(name.c_str());
  std::string raw = now ? now : "";
  // A device brought up again after the environment changed (tests do) takes the new
  // value; a program's environment stays as it was at power-on.
  if (!g_loaded || (it == g_values.end() ? !raw.empty() : it->second.raw != raw)) {
    Taken t = ReadOne(*d, name);
    if (!g_loaded) return t.value;
    if (t.raw.empty()) {
      g_values.erase(name);
    } else {
      g_values[name] = t;
    }
    return t.value;
  }
  return it == g_values.end() ? std::string() : it->second.value;
}

namespace {
// Text from the environment as the line shows it: bytes outside printable ASCII (and in
// a value the backslash that escapes them) written as escapes, long text cut.
std::string Printable(const std::string& text, size_t limit, bool value) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    if (shown.size() >= limit) {
      shown += "...";
      break;
    }
    if (c == '\\' && value) {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
    } else {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return shown;
}

// The reason may quote the value, or a part of it, again (a line's parser names what it
// did not know, a path it could not open): a word that long is cut as the value is, so
// what is accepted still follows on the one line.
std::string CutLongWords(const std::string& text, size_t limit) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (word.size() > limit + 3) {
      size_t tail = word.find_last_not_of("\";,:)");
      std::string closing = tail == std::string::npos ? "" : word.substr(tail + 1);
      word = word.substr(0, limit) + "..." + closing;
    }
    out += word;
    if (end < text.size()) out += ' ';
    at = end + 1;
  }
  return out;
}
}  // namespace

std::string SettingProblemLine(const std::string& name, const std::string& raw,
                               const std::string& why) {
  // A value with blanks in it is many short words when the reason quotes it: a reason still
  // too long keeps its start and its end, where what is accepted is told.
  constexpr size_t kReasonMax = 480, kReasonHead = 160;
  std::string reason = CutLongWords(Printable(why, std::string::npos, false), 60);
  if (reason.size() > kReasonMax)
    reason = reason.substr(0, kReasonHead) + "..." +
             reason.substr(reason.size() - (kReasonMax - kReasonHead - 3));
  return name + "=" + Printable(raw, 60, true) + ": " + reason;
}

}  // namespace machine

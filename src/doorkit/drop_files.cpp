// Reading DOOR32.SYS and DOOR.SYS into the caller record.
#include "doorkit/drop_files.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "edge/terminal_cp437.h"

std::string DropTextToCp437(const std::string& text) {
  std::string out;
  bool wide = false;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) len = 0;
    if (len == 0 || i + size_t(len) > text.size()) return text;
    uint32_t cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((cc & 0xC0) != 0x80) return text;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8: the text is code page 437 after all.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return text;
    int b = machine::UnicodeToCp437(cp);
    out += b < 0 ? '?' : char(b);
    wide = true;
    i += size_t(len);
  }
  return wide ? out : text;
}

namespace {

// One field a line: CR LF or LF ends a line, blanks around a field are not part of it.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view l = bytes.substr(at, end - at);
    size_t a = 0, b = l.size();
    while (a < b && (l[a] == ' ' || l[a] == '\t' || l[a] == '\r')) ++a;
    while (b > a && (l[b - 1] == ' ' || l[b - 1] == '\t' || l[b - 1] == '\r')) --b;
    lines.emplace_back(l.substr(a, b - a));
    at = end + 1;
  }
  // A file that ends in blank lines has no more fields than before them.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsNumber(const std::string& s, bool negative_ok) {
  size_t i = (negative_ok && !s.empty() && s[0] == '-') ? 1 : 0;
  if (i >= s.size() || s.size() - i > 9) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The fields of one file, with the numbers checked as they are read.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : lines_(Lines(bytes)) {}

  bool Has(int line) const { return line >= 1 && size_t(line) <= lines_.size(); }
  std::string Text(int line) const { return Has(line) ? lines_[line - 1] : std::string(); }
  // A line of free text (a name, a place) for the door's screens.
  std::string Words(int line) const { return DropTextToCp437(Text(line)); }
  // A line that is there and not blank (hosts leave fields they do not keep empty).
  bool Given(int line) const { return Has(line) && !lines_[line - 1].empty(); }
  // A number, or def when the field is missing or blank; a field that is not a number
  // fails.
  bool Number(int line, const char* field, long& out, long def = 0, bool negative_ok = false) {
    if (!Given(line)) {
      out = def;
      return true;
    }
    const std::string& s = lines_[line - 1];
    if (!IsNumber(s, negative_ok)) return Bad(line, field, "is not a number");
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
  }
  bool Bad(int line, const char* field, const char* what) {
    // A host whose layout is a line off puts its password into a field the door reads;
    // the message, which reaches the log, must not carry it. So a field beside the
    // password line, or one holding what that line holds, is not quoted.
    bool beside = std::abs(line - secret_) <= 2;
    if (secret_ && (beside || (Given(secret_) && Text(line) == Text(secret_)))) {
      error = "line " + std::to_string(line) + " (" + field + "): the value (not shown: it may " +
              "be the password of line " + std::to_string(secret_) + ") " + what;
      return false;
    }
    std::string shown = Text(line).substr(0, 40);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    error = "line " + std::to_string(line) + " (" + field + "): \"" + shown + "\" " + what;
    return false;
  }
  // The line that holds a secret (DOOR.SYS's password).
  void SetSecretLine(int line) { secret_ = line; }
  std::string error;

 private:
  std::vector<std::string> lines_;
  int secret_ = 0;
};

uint16_t Clamp16(long v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }
int16_t ClampMinutes(long v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

bool ParseDoor32(Fields& f, DoorInfoRec& info, TextDropExtras& x) {
  long type = 0, handle = 0, baud = 0, record = 0, level = 0, minutes = 0, emulation = 0,
       node = 0;
  if (!f.Has(2)) return f.Bad(f.Has(1) ? 2 : 1, f.Has(1) ? "comm or socket handle" : "comm type",
                              "is missing");
  if (!f.Number(1, "comm type", type) ) return false;
  if (type > 2) return f.Bad(1, "comm type", "is not 0, 1 or 2");
  if (!f.Number(2, "comm or socket handle", handle, 0, true) || !f.Number(3, "baud rate", baud) ||
      !f.Number(5, "user record number", record) || !f.Number(8, "security level", level) ||
      !f.Number(9, "time left", minutes, 0, true) || !f.Number(10, "emulation", emulation) ||
      !f.Number(11, "node number", node))
    return false;
  if (type != 0 && handle > 65535) return f.Bad(2, "comm or socket handle", "is not a descriptor");
  if (node > 255) return f.Bad(11, "node number", "is not 0-255");
  info.SetStr(di::kUserName, di::kUserNameSize, f.Words(6));
  x.alias = f.Words(7);
  x.comm_type = int(type);
  x.handle = handle;
  x.user_number = record;
  x.said = "DOOR32.SYS comm type " + std::to_string(type) + ", handle " + std::to_string(handle);
  info.SetU16(di::kSecLevel, Clamp16(level));
  x.time_given = f.Given(9);
  info.SetTimeLeft(ClampMinutes(minutes));
  info.SetFlag(di::kAnsiGraphics, emulation >= 1);
  info.SetByte(di::kNodeNumber, uint8_t(node));
  info.SetU32(di::kBaudRate, uint32_t(baud));
  info.SetFlag(di::kLocalLogin, type == 0);
  if (type != 0) info.SetByte(di::kComPort, 1);
  // A handle of 0 or -1 is no descriptor: the line must be named by the sysop.
  if (type != 0 && handle > 0) x.line = "fd:" + std::to_string(handle) + (type == 2 ? ",telnet" : "");
  return true;
}

bool ParseDoorSys(Fields& f, DoorInfoRec& info, TextDropExtras& x) {
  f.SetSecretLine(14);
  std::string port = Upper(f.Text(1));
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0 ||
      !IsNumber(port.substr(3, port.back() == ':' ? port.size() - 4 : std::string::npos), false))
    return f.Bad(1, "port", "is not COM0: ... COM8:");
  long com = std::strtol(port.c_str() + 3, nullptr, 10);
  if (com > 8) return f.Bad(1, "port", "is not COM0: ... COM8:");
  x.said = "DOOR.SYS port " + f.Text(1);
  long baud = 0, node = 0, locked = 0, level = 0, seconds = 0, minutes = 0, rows = 0, record = 0;
  if (!f.Number(2, "baud rate", baud) || !f.Number(4, "node number", node) ||
      !f.Number(5, "locked rate", locked) || !f.Number(15, "security level", level) ||
      !f.Number(18, "seconds remaining", seconds, 0, true) ||
      !f.Number(19, "minutes remaining", minutes, 0, true) ||
      !f.Number(21, "screen length", rows) || !f.Number(26, "user record number", record))
    return false;
  if (node > 255) return f.Bad(4, "node number", "is not 0-255");
  x.user_number = record;
  bool ansi = false;
  if (f.Given(20)) {
    std::string g = Upper(f.Text(20));
    if (g == "GR" || g == "RIP") {
      ansi = true;
    } else if (g != "NG" && g != "7E") {
      return f.Bad(20, "graphics mode", "is not GR, NG, RIP or 7E");
    }
  }
  info.SetByte(di::kComPort, uint8_t(com));
  info.SetFlag(di::kLocalLogin, com == 0);
  info.SetU32(di::kBaudRate, uint32_t(baud));
  info.SetU32(di::kLockRate, uint32_t(locked));
  info.SetByte(di::kNodeNumber, uint8_t(node));
  info.SetStr(di::kUserName, di::kUserNameSize, f.Words(10));
  info.SetStr(di::kLocation, di::kLocationSize, f.Words(11));
  info.SetU16(di::kSecLevel, Clamp16(level));
  x.time_given = f.Given(19) || f.Given(18);
  info.SetTimeLeft(ClampMinutes(f.Given(19) ? minutes : seconds / 60));
  info.SetFlag(di::kAnsiGraphics, ansi);
  info.SetU16(di::kPageLength, Clamp16(rows));
  x.sysop = f.Words(35);
  x.alias = f.Words(36);
  return true;
}

}  // namespace

DropKind DropKindOf(std::string_view bytes) {
  size_t nl = bytes.find('\n');
  std::string first(bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl));
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
  while (!first.empty() && first.front() == ' ') first.erase(0, 1);
  std::string up = Upper(first);
  if (up.size() >= 4 && up.compare(0, 3, "COM") == 0 && std::isdigit(static_cast<unsigned char>(up[3])))
    return DropKind::kDoorSys;
  if (nl != std::string_view::npos && first.size() == 1 && first[0] >= '0' && first[0] <= '9')
    return DropKind::kDoor32;
  if (bytes.size() >= DoorInfoRec::kSize && static_cast<unsigned char>(bytes[0]) < di::kUserNameSize)
    return DropKind::kPceDoor;
  return DropKind::kNone;
}

const char* DropKindName(DropKind kind) {
  switch (kind) {
    case DropKind::kPceDoor: return "PCEDOOR";
    case DropKind::kDoor32: return "DOOR32.SYS";
    case DropKind::kDoorSys: return "DOOR.SYS";
    case DropKind::kNone: break;
  }
  return "unknown";
}

bool ParseTextDropFile(DropKind kind, std::string_view bytes, DoorInfoRec& info,
                       TextDropExtras& extras, std::string& error) {
  info.Clear();
  extras = TextDropExtras();
  Fields f(bytes);
  bool ok = kind == DropKind::kDoor32 ? ParseDoor32(f, info, extras)
          : kind == DropKind::kDoorSys ? ParseDoorSys(f, info, extras)
                                        : f.Bad(1, "kind", "is no text drop file");
  if (!ok) {
    error = f.error;
    info.Clear();
    extras = TextDropExtras();
  }
  return ok;
}

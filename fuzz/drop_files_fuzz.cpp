// The DOOR32.SYS and DOOR.SYS readers on any bytes, each file read as both kinds and as
// its content tells. A file that is taken must give the caller record what a plain reading
// of its lines gives, every field inside its range; one that is refused must leave the
// record and the extras empty and say which line and which field, quoting that line
// without control bytes, unless it may be the DOOR.SYS password (beside the password's
// line or holding the same text), which is never shown.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/drop_files.h"

namespace {

[[noreturn]] void Fail(DropKind kind, const char* what, const std::string& detail) {
  std::fprintf(stderr, "drop_files_fuzz: %s: %s (%s)\n", DropKindName(kind), what,
               detail.c_str());
  std::abort();
}

// The lines as the layouts give them: LF or CR LF ends one, blanks around a field are not
// part of it, blank lines at the end are no fields.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> out;
  std::string cur;
  bool open = false;
  for (char c : bytes) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
      open = false;
    } else {
      cur += c;
      open = true;
    }
  }
  if (open) out.push_back(cur);
  for (std::string& l : out) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!l.empty() && blank(l.back())) l.pop_back();
    size_t a = 0;
    while (a < l.size() && blank(l[a])) ++a;
    l.erase(0, a);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

struct Reading {
  std::vector<std::string> lines;
  std::string Line(int n) const { return n >= 1 && size_t(n) <= lines.size() ? lines[n - 1] : ""; }
  // A field's number the plain way: digits only (a minus first where allowed), blank is def.
  bool Num(int n, long& out, long def = 0, bool negative = false) const {
    std::string s = Line(n);
    if (s.empty()) return out = def, true;
    bool neg = negative && s[0] == '-';
    if (neg) s.erase(0, 1);
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = neg ? -v : v;
    return true;
  }
};

long Clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

std::string Cut(const std::string& s, size_t n) { return s.substr(0, n); }

constexpr int kPasswordLine = 14;  // DOOR.SYS

// The lines each kind reads, with their fields' names.
struct Named {
  int line;
  const char* field;
};
const Named kDoor32Fields[] = {{1, "comm type"},           {2, "comm or socket handle"},
                               {3, "baud rate"},           {5, "user record number"},
                               {8, "security level"},      {9, "time left"},
                               {10, "emulation"},          {11, "node number"}};
const Named kDoorSysFields[] = {{1, "port"},
                                {2, "baud rate"},
                                {4, "node number"},
                                {5, "locked rate"},
                                {15, "security level"},
                                {18, "seconds remaining"},
                                {19, "minutes remaining"},
                                {20, "graphics mode"},
                                {21, "screen length"},
                                {26, "user record number"}};

void CheckRefusal(DropKind kind, const Reading& r, const std::string& error,
                  const DoorInfoRec& info, const TextDropExtras& x) {
  for (uint8_t b : info.bytes)
    if (b != 0) Fail(kind, "a refused file left fields in the record", error);
  if (!x.alias.empty() || !x.sysop.empty() || !x.line.empty() || x.time_given)
    Fail(kind, "a refused file left extras", error);
  int line = 0;
  char field[64] = {};
  int used = 0;
  if (std::sscanf(error.c_str(), "line %d (%63[^)]): %n", &line, field, &used) != 2 || used == 0)
    Fail(kind, "a refusal that names no line and field", error);
  bool known = false;
  if (kind == DropKind::kDoor32) {
    for (const Named& n : kDoor32Fields) known |= n.line == line && field == std::string(n.field);
  } else {
    for (const Named& n : kDoorSysFields) known |= n.line == line && field == std::string(n.field);
  }
  if (!known) Fail(kind, "a refusal names a line the reader does not take", error);
  // DOOR.SYS's password is never quoted: not from a field beside its line (a host whose
  // layout is a line off), nor from one that holds the same text.
  const int secret = kind == DropKind::kDoorSys ? kPasswordLine : 0;
  const bool withheld = secret && (std::abs(line - secret) <= 2 ||
                                   (!r.Line(secret).empty() && r.Line(line) == r.Line(secret)));
  if (withheld) {
    if (error.compare(used, 6, "the va") != 0 || error.find('"') != std::string::npos)
      Fail(kind, "a refusal that may hold the password quotes it", error);
  } else {
    std::string shown = Cut(r.Line(line), 40);
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    if (error.compare(used, shown.size() + 2, "\"" + shown + "\"") != 0)
      Fail(kind, "a refusal does not quote its own line", error);
  }
  for (char c : error)
    if (static_cast<unsigned char>(c) < 32 || c == 127) Fail(kind, "a control byte in a refusal", error);
}

void CheckDoor32(const Reading& r, bool ok, const DoorInfoRec& info, const TextDropExtras& x) {
  const DropKind k = DropKind::kDoor32;
  long type, handle, baud, record, level, minutes, emulation, node;
  bool plain = r.lines.size() >= 2 && r.Num(1, type) && type <= 2 &&
               r.Num(2, handle, 0, true) && r.Num(3, baud) && r.Num(5, record) &&
               r.Num(8, level) && r.Num(9, minutes, 0, true) && r.Num(10, emulation) &&
               r.Num(11, node) && (type == 0 || handle <= 65535) && node <= 255;
  if (ok != plain) Fail(k, ok ? "taken, though a field is malformed" : "refused a sound file", "");
  if (!ok) return;
  if (info.UserName().Str() != Cut(DropTextToCp437(r.Line(6)), di::kUserNameSize - 1))
    Fail(k, "user name", "");
  if (x.alias != DropTextToCp437(r.Line(7))) Fail(k, "alias", x.alias);
  if (info.SecLevel() != Clamp(level, 0, 65535)) Fail(k, "security level", r.Line(8));
  if (info.TimeLeft() != Clamp(minutes, -32768, 32767)) Fail(k, "time left", r.Line(9));
  if (x.time_given != !r.Line(9).empty()) Fail(k, "time given", r.Line(9));
  if (info.Byte(di::kAnsiGraphics) != (emulation >= 1 ? 1 : 0)) Fail(k, "emulation", r.Line(10));
  if (info.NodeNumber() != node) Fail(k, "node number", r.Line(11));
  if (uint32_t(info.BaudRate()) != uint32_t(baud)) Fail(k, "baud rate", r.Line(3));
  if (info.Byte(di::kLocalLogin) != (type == 0 ? 1 : 0)) Fail(k, "local login", r.Line(1));
  // A handle of 0 or less names no descriptor.
  std::string line =
      type == 0 || handle <= 0 ? "" : "fd:" + std::to_string(handle) + (type == 2 ? ",telnet" : "");
  if (x.line != line) Fail(k, "the line's setting", x.line);
  if (info.ComPort() != (type == 0 ? 0 : 1)) Fail(k, "port", r.Line(1));
  if (x.comm_type != type || x.handle != handle) Fail(k, "comm type and handle as written", "");
  if (!x.sysop.empty()) Fail(k, "a sysop name DOOR32.SYS does not hold", x.sysop);
}

void CheckDoorSys(const Reading& r, bool ok, const DoorInfoRec& info, const TextDropExtras& x) {
  const DropKind k = DropKind::kDoorSys;
  std::string port = r.Line(1);
  for (char& c : port) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
  std::string digits = port.size() > 3 && port.compare(0, 3, "COM") == 0 ? port.substr(3) : "";
  if (!digits.empty() && digits.back() == ':') digits.pop_back();
  long com = -1;
  bool good_port = !digits.empty() && digits.size() <= 9 &&
                   digits.find_first_not_of("0123456789") == std::string::npos &&
                   (com = std::strtol(digits.c_str(), nullptr, 10)) <= 8;
  std::string g = r.Line(20);
  for (char& c : g) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
  long baud, node, locked, level, seconds, minutes, rows, record;
  bool plain = good_port && r.Num(2, baud) && r.Num(4, node) && r.Num(5, locked) &&
               r.Num(15, level) && r.Num(18, seconds, 0, true) && r.Num(19, minutes, 0, true) &&
               r.Num(21, rows) && r.Num(26, record) && node <= 255 &&
               (g.empty() || g == "GR" || g == "RIP" || g == "NG" || g == "7E");
  if (ok != plain) Fail(k, ok ? "taken, though a field is malformed" : "refused a sound file", "");
  if (!ok) return;
  if (info.ComPort() != com) Fail(k, "port", r.Line(1));
  if (info.Byte(di::kLocalLogin) != (com == 0 ? 1 : 0)) Fail(k, "local login", r.Line(1));
  if (uint32_t(info.BaudRate()) != uint32_t(baud)) Fail(k, "baud rate", r.Line(2));
  if (uint32_t(info.LockRate()) != uint32_t(locked)) Fail(k, "locked rate", r.Line(5));
  if (info.NodeNumber() != node) Fail(k, "node number", r.Line(4));
  if (info.UserName().Str() != Cut(DropTextToCp437(r.Line(10)), di::kUserNameSize - 1))
    Fail(k, "user name", "");
  if (info.Location().Str() != Cut(DropTextToCp437(r.Line(11)), di::kLocationSize - 1))
    Fail(k, "location", "");
  if (info.SecLevel() != Clamp(level, 0, 65535)) Fail(k, "security level", r.Line(15));
  bool given = !r.Line(19).empty();
  if (x.time_given != (given || !r.Line(18).empty())) Fail(k, "time given", "");
  if (info.TimeLeft() != Clamp(given ? minutes : seconds / 60, -32768, 32767))
    Fail(k, "time left", r.Line(19) + " / " + r.Line(18));
  if (info.Byte(di::kAnsiGraphics) != (g == "GR" || g == "RIP" ? 1 : 0)) Fail(k, "graphics", g);
  if (info.PageLength() != Clamp(rows, 0, 65535)) Fail(k, "screen length", r.Line(21));
  if (x.sysop != DropTextToCp437(r.Line(35))) Fail(k, "sysop", x.sysop);
  if (x.alias != DropTextToCp437(r.Line(36))) Fail(k, "alias", x.alias);
  if (!x.line.empty()) Fail(k, "a line setting DOOR.SYS does not hold", x.line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static DoorInfoRec info;
  static TextDropExtras extras;
  static std::string error;
  Reading r{Lines(bytes)};

  for (DropKind kind : {DropKind::kDoor32, DropKind::kDoorSys}) {
    // A record left full of another file's fields must not show through.
    info.Clear();
    for (size_t i = 0; i < DoorInfoRec::kSize; i += 7) info.bytes[i] = 0xA5;
    extras.alias = extras.sysop = extras.line = "stale";
    extras.time_given = true;
    error = "stale";
    const bool ok = ParseTextDropFile(kind, bytes, info, extras, error);
    if (!ok) CheckRefusal(kind, r, error, info, extras);
    if (kind == DropKind::kDoor32) {
      CheckDoor32(r, ok, info, extras);
    } else {
      CheckDoorSys(r, ok, info, extras);
    }
  }

  // What the content is taken for: a DOOR.SYS starts with its port, a DOOR32.SYS with one
  // digit on its first line, a binary record is its full size with a short name first.
  const DropKind told = DropKindOf(bytes);
  std::string first(bytes.substr(0, bytes.find('\n')));
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.pop_back();
  size_t lead = first.find_first_not_of(' ');
  first.erase(0, lead == std::string::npos ? first.size() : lead);
  const bool com = first.size() >= 4 && (first[0] | 0x20) == 'c' && (first[1] | 0x20) == 'o' &&
                   (first[2] | 0x20) == 'm' && first[3] >= '0' && first[3] <= '9';
  const bool digit = bytes.find('\n') != std::string_view::npos && first.size() == 1 &&
                     first[0] >= '0' && first[0] <= '9';
  const bool binary = size >= DoorInfoRec::kSize && data[0] < di::kUserNameSize;
  const DropKind want = com ? DropKind::kDoorSys
                      : digit ? DropKind::kDoor32
                      : binary ? DropKind::kPceDoor
                               : DropKind::kNone;
  if (told != want) Fail(told, "the kind told by content", DropKindName(want));
  return 0;
}

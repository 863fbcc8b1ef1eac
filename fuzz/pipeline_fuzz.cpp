// The three translators and the pipeline on arbitrary text and configured colours. Each
// translator must give what a plain string rendering of its rules gives (cut at 255 at
// every step), whatever the bytes; the pipeline must be their composition and must never
// crash drawing the result.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "door_fuzz.h"
#include "comm/port.h"
#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/macros.h"
#include "doorkit/output.h"
#include "doorkit/pipe_codes.h"
#include "doorkit/records.h"
#include "doorkit/xcodes.h"
#include "machine/clock.h"
#include "platform/runtime.h"
#include "support/fake_line.h"
#include "textutil/ansi_color.h"

namespace {

constexpr size_t kMax = 255;
const std::string kEsc = "\x1b";

void Cut(std::string& s) {
  if (s.size() > kMax) s.resize(kMax);
}

std::string Shown(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    char b[8];
    if (c >= 32 && c < 127 && c != '\\') r += char(c);
    else r += (std::snprintf(b, sizeof b, "\\x%02X", c), b);
  }
  return r;
}

[[noreturn]] void Fail(const char* what, const std::string& in, const std::string& want,
                       const std::string& got) {
  std::fprintf(stderr, "pipeline_fuzz: %s\n  in:   %s\n  want: %s\n  got:  %s\n", what,
               Shown(in).c_str(), Shown(want).c_str(), Shown(got).c_str());
  abort();
}

std::string ConfigColor(int i) {
  switch (i) {
    case 1: return BbsConfig.Color91().Str();
    case 2: return BbsConfig.Color92().Str();
    case 3: return BbsConfig.Color93().Str();
    default: return BbsConfig.Color94().Str();
  }
}

// Pipe codes as their rules state them.
std::string PipeModel(std::string t) {
  std::string result;
  for (;;) {
    size_t bar = t.find('|');
    if (bar == std::string::npos) break;
    bool code = bar + 2 < t.size() && t[bar + 1] >= '0' && t[bar + 1] <= '5' &&
                t[bar + 2] >= '0' && t[bar + 2] <= '9';
    if (!code) {
      result += t.substr(0, bar + 1);
      Cut(result);
      t.erase(0, bar + 1);
      continue;
    }
    int n = (t[bar + 1] - '0') * 10 + (t[bar + 2] - '0');
    result += t.substr(0, bar);
    Cut(result);
    t.erase(0, bar + 3);
    if (!DoorState.AnsiOn) continue;
    if (n <= 15) result += (AnsiFgSeq(uint8_t(n)) + "m").Str();
    else if (n >= 20 && n <= 35) result += (AnsiFgSeq(uint8_t(n - 20 + 128)) + "m").Str();
    else if (n >= 40 && n <= 47) result += (AnsiBgSeq(uint8_t(n - 40), false) + "m").Str();
    else if (n >= 51 && n <= 54) result += ConfigColor(n - 50);
    Cut(result);
  }
  result += t;
  Cut(result);
  return result;
}

// One @X entry from its row rules; false where the table has no entry.
bool XEntry(char c2, char c3, std::string& out) {
  static const char kDigit[] = "04261537";
  int b = c2 - '0';
  int f = c3 >= '0' && c3 <= '9' ? c3 - '0' : (c3 >= 'A' && c3 <= 'F' ? c3 - 'A' + 10 : -1);
  if (f < 0) return false;
  std::string fg(1, kDigit[f % 8]), bg(1, kDigit[b % 8]);
  std::string lead = f < 8 ? "[0;3" : "[1;3";
  if (b == 0) out = kEsc + "[0m" + kEsc + lead + fg + "m";
  else if (b <= 7 && f == 15) out = kEsc + "[0;1;4" + bg + "m";
  else if (b <= 7) out = kEsc + lead + fg + ";4" + bg + "m";
  else if (b == 8) out = kEsc + lead + fg + "m" + kEsc + "[5m";
  else if (f == 0) out = kEsc + "[00m";
  else if (f <= 4) out = ConfigColor(f);
  else return false;
  return true;
}

std::string XModel(std::string t) {
  std::string result;
  for (;;) {
    size_t at = t.find('@');
    if (at == std::string::npos) break;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    bool code = at + 3 < t.size() && up(t[at + 1]) == 'X' && t[at + 2] >= '0' &&
                t[at + 2] <= '9' && std::string("0123456789ABCDEF").find(up(t[at + 3])) !=
                                        std::string::npos && t[at + 3] != 0;
    if (!code) {
      result += t.substr(0, at + 1);
      Cut(result);
      t.erase(0, at + 1);
      continue;
    }
    char c2 = t[at + 2], c3 = t[at + 3];
    result += t.substr(0, at);
    Cut(result);
    t.erase(0, at + 4);
    std::string seq;
    if (DoorState.AnsiOn && XEntry(c2, c3, seq)) result += seq;
    Cut(result);
  }
  result += t;
  Cut(result);
  return result;
}

const char* const kMacroNames[] = {
    "USERNAME",  "LOCATION", "BOARDNAME",   "SYSOP",        "BBSLOCATION", "KITVERSION",
    "SECLEVELS", "PHONENR",  "LASTTIME",    "LASTDATE",     "LASTCONF",    "MPOSTED",
    "MRECIVED",  "UPS",      "DOWNS",       "RATIO",        "RATIOTYPE",   "COMPUTERTYPE",
    "TIMEDAY",   "TOPUPCPS", "TOPDOWNCPS",  "DOWNBDAY",     "UPK",         "DOWNK",
    "CONFNAME",  "CALLS",    "TIMELEFT",    "DATE",         "TIME",        "NODENR",
    "TOTALSCALLS", "TODAYCALLS", "BAUD",    "MOREOFF",      "MOREON",      "CLS",
};

// A macro's value is what the translator makes of the macro alone.
std::string MacroValue(const std::string& name) {
  ShortStr s(("@" + name + "@").c_str());
  ExpandMacros(s);
  return s.Str();
}

std::string MacroModel(std::string t) {
  size_t c = t.find("@CLREOL@");
  if (c != std::string::npos) t.replace(c, 8, kEsc + "[0K");
  Cut(t);
  size_t pos = 0;
  for (;;) {
    size_t at = t.find('@', pos);
    if (at == std::string::npos) break;
    std::string name;
    for (size_t j = at + 1; j < t.size() && name.size() < 21; ++j) {
      char ch = t[j];
      name += ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch;
      if (ch == '@') break;
    }
    const char* found = nullptr;
    for (const char* n : kMacroNames)
      if (name == std::string(n) + "@") found = n;
    if (!found) break;
    std::string value = MacroValue(found);
    t = t.substr(0, at) + value + t.substr(at + 1 + name.size());
    Cut(t);
    pos = at + value.size();
    if (pos >= t.size()) break;
  }
  return t;
}

// Takes a length-prefixed piece of at most max bytes from the input.
std::string Take(const uint8_t*& p, const uint8_t* end, size_t max) {
  if (p == end) return std::string();
  size_t n = *p++ % (max + 1);
  if (n > size_t(end - p)) n = size_t(end - p);
  std::string s(reinterpret_cast<const char*>(p), n);
  p += n;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = false;
  if (!up) {
    StartDoorForFuzzing();
    up = true;
  }
  if (size < 1) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  uint8_t flags = *p++;
  ResetDoorStateForTests();
  FakeLine::Install();
  DoorState.CarrierCheck = false;
  DoorState.HostDir = "/nonexistent-vantor-host/";
  DoorState.AnsiOn = flags & 1;
  DoorState.PipeCodes = flags & 2;
  DoorState.MacroCodes = flags & 4;
  DoorState.AtCodes = flags & 8;
  // Configured colours and the caller's name may hold any bytes, codes included.
  BbsConfig.SetStr(bc::kColor91, bc::kColorSize, Take(p, end, 10));
  BbsConfig.SetStr(bc::kColor92, bc::kColorSize, Take(p, end, 10));
  BbsConfig.SetStr(bc::kColor93, bc::kColorSize, "\x1b[0;1;37m");
  BbsConfig.SetStr(bc::kColor94, bc::kColorSize, "|07@X0F");
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, Take(p, end, 30));
  DoorInfo.SetU16(di::kRatioType, flags >> 4);
  std::string text(reinterpret_cast<const char*>(p), size_t(end - p));
  Cut(text);

  ShortStr s(text);
  ExpandPipeCodes(s);
  std::string want = PipeModel(text);
  if (s.Str() != want) Fail("pipe codes", text, want, s.Str());
  s = ShortStr(text);
  ExpandXCodes(s);
  want = XModel(text);
  if (s.Str() != want) Fail("@X codes", text, want, s.Str());
  s = ShortStr(text);
  ExpandMacros(s);
  want = MacroModel(text);
  if (s.Str() != want) Fail("macros", text, want, s.Str());

  // The pipeline: the same steps in order, shown on the local screen and sent to the
  // caller. What the caller gets is the translation, after as many clear screens as
  // @CLS@ macros were expanded; nothing may end the program. (The model is made just
  // before each write: a bell shown on the local screen lets time pass, which @TIME@
  // shows.)
  for (int ln = 0; ln < 2; ++ln) {
    std::string w = text;
    if (DoorState.PipeCodes && w.find('|') != std::string::npos) w = PipeModel(w);
    if (DoorState.MacroCodes && w.find('@') != std::string::npos) w = MacroModel(w);
    if (DoorState.AtCodes && w.find('@') != std::string::npos) w = XModel(w);
    if (ln) {
      w += "\r\n";
      Cut(w);
    }
    FakeLine::sent.clear();
    try {
      if (ln) DoorWriteLn(ShortStr(text));
      else DoorWrite(ShortStr(text));
    } catch (const Halted& h) {
      Fail("the pipeline ended the program", text, "", std::to_string(h.code));
    }
    bool tail = FakeLine::sent.size() >= w.size() && FakeLine::sent.compare(FakeLine::sent.size() - w.size(), w.size(), w) == 0;
    std::string head = tail ? FakeLine::sent.substr(0, FakeLine::sent.size() - w.size()) : std::string();
    for (size_t i = 0; tail && i < head.size(); i += 4) tail = head.compare(i, 4, kEsc + "[2J") == 0;
    if (!tail) Fail(ln ? "DoorWriteLn" : "DoorWrite", text, w, FakeLine::sent);
  }
  return 0;
}

// @X colour codes.
#include "doorkit/xcodes.h"

#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "doorkit/text_out.h"
#include "textutil/ansi_color.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Appends text to a fixed entry buffer during the table's compile-time construction.
struct SeqBuilder {
  char* out;
  int len = 0;
  constexpr void Add(const char* s) {
    while (*s) out[len++] = *s++;
  }
  constexpr void Add(char c) { out[len++] = c; }
};

// The rule for one key; b is the first digit (0-9), f the second (0-15).
constexpr void RuleSequence(int b, int f, char* out) {
  SeqBuilder s{out};
  char fg = AnsiColorDigits[f % 8];
  char bg = AnsiColorDigits[b % 8];
  const char* lead = f < 8 ? "\x1b[0;3" : "\x1b[1;3";
  if (b == 0) {
    s.Add("\x1b[0m");
    s.Add(lead);
    s.Add(fg);
    s.Add('m');
  } else if (b <= 7 && f == 15) {
    // xF carries no foreground at all: reset, bold, background only.
    s.Add("\x1b[0;1;4");
    s.Add(bg);
    s.Add('m');
  } else if (b <= 7) {
    s.Add(lead);
    s.Add(fg);
    s.Add(";4");
    s.Add(bg);
    s.Add('m');
  } else if (b == 8) {
    s.Add(lead);
    s.Add(fg);
    s.Add("m\x1b[5m");
  } else {
    s.Add("\x1b[00m");
  }
}

// Keys in order 00..8F then 90..94, so the entry of key (b, f) sits at b * 16 + f.
constexpr std::array<XCodeEntry, kXCodeCount> BuildTable() {
  std::array<XCodeEntry, kXCodeCount> t{};
  for (int i = 0; i < kXCodeCount; ++i) {
    int b = i / 16, f = i % 16;
    XCodeEntry& e = t[size_t(i)];
    e.Key[0] = kHex[b];
    e.Key[1] = kHex[f];
    if (b == 9 && f >= 1)
      e.ConfigColor = uint8_t(f);
    else
      RuleSequence(b, f, e.Sequence);
  }
  return t;
}

int KeyDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHexUpper(char c) {
  return KeyDigit(UpCase(c)) >= 0;
}

int PutEntry(char* out, int len, const XCodeEntry& e) {
  switch (e.ConfigColor) {
    case 1: return PutText(out, len, BbsConfig.Color91().View());
    case 2: return PutText(out, len, BbsConfig.Color92().View());
    case 3: return PutText(out, len, BbsConfig.Color93().View());
    case 4: return PutText(out, len, BbsConfig.Color94().View());
    default: return PutText(out, len, std::string_view(e.Sequence));
  }
}

}  // namespace

constexpr std::array<XCodeEntry, kXCodeCount> XCodeTable = BuildTable();

const XCodeEntry* FindXCode(char c2, char c3) {
  int b = (c2 >= '0' && c2 <= '9') ? c2 - '0' : -1;
  int f = KeyDigit(c3);
  if (b < 0 || f < 0) return nullptr;
  int index = b * 16 + f;
  if (index >= kXCodeCount) return nullptr;
  return &XCodeTable[size_t(index)];
}

// One pass from the left: an "@" that starts no code is kept and the scan goes on right
// after it; a code is replaced (or vanishes) and the scan goes on after its last digit.
void ExpandXCodes(ShortStr& text) {
  const char* in = text.Data();
  const int n = text.Length();
  const bool ansi = DoorState.AnsiOn;
  TextBuf out;
  int len = 0;
  for (int i = 0; i < n;) {
    char c = in[i];
    if (c == '@' && i + 3 < n) {
      char c1 = in[i + 1], c2 = in[i + 2], c3 = in[i + 3];
      if ((c1 == 'X' || c1 == 'x') && c2 >= '0' && c2 <= '9' && IsHexUpper(c3)) {
        if (ansi) {
          if (const XCodeEntry* e = FindXCode(c2, c3)) len = PutEntry(out, len, *e);
        }
        i += 4;
        continue;
      }
    }
    if (len < ShortStr::kMax) out[len++] = c;
    ++i;
  }
  text = ShortStr(std::string_view(out, size_t(len)));
}

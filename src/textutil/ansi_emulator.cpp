// The local ANSI emulator. Plain text goes to the console in runs; sequences are parsed
// one character at a time with bounded state (10 pending characters, 5 parameters of 5
// digits), so nothing from the line can make it loop or grow.
#include "textutil/ansi_emulator.h"

#include <algorithm>

#include "platform/crt.h"
#include "textutil/ansi_color.h"

AnsiParserState AnsiState = AnsiParserState::Normal;
ShortStr AnsiPending;
AnsiParamSlot AnsiParams[kAnsiMaxParams];
uint8_t AnsiParamCount = 1;
bool AnsiBold = false, AnsiBlink = false, AnsiReverse = false;
uint8_t AnsiSavedX = 1, AnsiSavedY = 0;

namespace {

constexpr char kEsc = 27;
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

// Characters the Normal state handles itself; everything else is written as it stands.
bool IsNormalControl(char ch) {
  // One test for the usual character: all four lie below 32.
  constexpr uint32_t kSet = (1u << kEsc) | (1u << 10) | (1u << 12) | (1u << 7);
  return uint8_t(ch) < 32 && ((kSet >> uint8_t(ch)) & 1);
}

// How many of the n characters at p come before the first that IsNormalControl takes.
size_t PlainTextLength(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && !IsNormalControl(p[i])) ++i;
  return i;
}

// The PC colour of an ANSI colour digit; the digit table is its own inverse.
uint8_t PcColor(int ansiDigit) { return uint8_t(AnsiColorDigits[ansiDigit & 7] - '0'); }

uint8_t SwapNibbles(uint8_t a) { return uint8_t((a << 4) | (a >> 4)); }

// Shows the pending sequence as text. A rejected final command also lets a form feed
// clear and a bell ring among the shown characters.
void Reject(bool actOnControls) {
  ShortStr shown = AnsiPending;
  AnsiReset();
  for (int i = 0; i < shown.Length(); ++i) {
    char c = shown[i];
    if (actOnControls && c == 12)
      CrtClrScr();
    else if (actOnControls && c == 7)
      AnsiBeep();
    else
      CrtWriteChar(c);
  }
}

void WriteNormal(char ch) {
  switch (ch) {
    case kEsc:
      AnsiState = AnsiParserState::Escape;
      break;
    case 10: {
      // A line scrolled in at the bottom gets a black background.
      uint8_t saved = TextAttr;
      TextAttr = uint8_t(TextAttr & 0x0F);
      CrtWriteChar(ch);
      TextAttr = saved;
      break;
    }
    case 12:
      CrtClrScr();
      break;
    case 7:
      AnsiBeep();
      break;
    default:
      CrtWriteChar(ch);
  }
  AnsiPending.Clear();
}

void ReadParameterValues() {
  for (AnsiParamSlot& p : AnsiParams) {
    if (p.DigitCount == 0) {
      p.Value = 1;
      p.Defaulted = true;
      continue;
    }
    // Five digits can pass 65535; such a value is as far as a 16-bit value goes.
    uint32_t v = 0;
    for (int i = 0; i < p.DigitCount; ++i) v = v * 10 + uint32_t(p.Digits[i] - '0');
    p.Value = uint16_t(v > 0xFFFF ? 0xFFFF : v);
    p.Defaulted = false;
  }
}

void SelectGraphicRendition() {
  for (int i = 0; i < AnsiParamCount; ++i) {
    uint16_t v = AnsiParams[i].Value;
    if (AnsiReverse) TextAttr = SwapNibbles(TextAttr);
    uint8_t fore = TextAttr & 0x0F, back = TextAttr & 0xF0;
    if (v == 0) {
      TextAttr = 0x07;
      AnsiBold = AnsiBlink = AnsiReverse = false;
    } else if (v == 1 || v == 4) {
      AnsiBold = true;
    } else if (v == 5 || v == 6) {
      AnsiBlink = true;
    } else if (v == 7) {
      AnsiReverse = true;
    } else if (v == 8) {
      TextAttr = 0;
    } else if (v == 27) {
      AnsiReverse = false;
    } else if (v >= 30 && v <= 37) {
      TextAttr = uint8_t(back | PcColor(v - 30));
    } else if (v >= 40 && v <= 47) {
      TextAttr = uint8_t(fore | (PcColor(v - 40) << 4));
    }
    if (AnsiReverse) TextAttr = SwapNibbles(TextAttr);
    if (AnsiBold) TextAttr |= 0x08;
    if (AnsiBlink) TextAttr |= 0x80;
  }
}

}  // namespace

void AnsiReset() {
  AnsiPending.Clear();
  for (AnsiParamSlot& p : AnsiParams) p = AnsiParamSlot{};
  AnsiParamCount = 1;
  AnsiState = AnsiParserState::Normal;
}

void AnsiModuleInit() { AnsiReset(); }

void AnsiBeep() {
  CrtSound(400);
  CrtDelay(150);
  CrtSound(300);
  CrtDelay(100);
  CrtNoSound();
}

void GotoClamped(int col, int row) {
  if (col < 1) col = 1;
  if (row < 1) row = 1;
  CrtGotoXY(col, row);
}

void ClearColumns(int from, int to) {
  CrtGotoXY(from, CrtWhereY());
  if (to == kScreenCols) {
    CrtClrEol();
    return;
  }
  for (int i = from; i <= to; ++i) CrtWriteChar(' ');
}

void ClearArea(int x1, int y1, int x2, int y2) {
  int keepX = CrtWhereX(), keepY = CrtWhereY();
  CrtGotoXY(x1, y1);
  if (y1 == y2) {
    ClearColumns(x1, x2);
  } else {
    ClearColumns(x1, kScreenCols);
    for (int y = y1 + 1; y <= y2; ++y) {
      // A window shorter than the screen ends before y2. The console ignores the move
      // there, and clearing "this line" again would wipe the cursor's line left of it.
      CrtGotoXY(1, y);
      if (CrtWhereY() != y) break;
      ClearColumns(1, y < y2 ? kScreenCols : x2);
    }
  }
  CrtGotoXY(keepX, keepY);
}

void AnsiCommand(char final) {
  ReadParameterValues();
  uint16_t& n = AnsiParams[0].Value;
  if (AnsiParams[0].Defaulted && (final == 'J' || final == 'K')) n = 2;
  if (n == 0 && (final == 'A' || final == 'B' || final == 'C' || final == 'D')) n = 1;
  int x = CrtWhereX(), y = CrtWhereY();
  switch (final) {
    case 'H':
    case 'f':
      GotoClamped(AnsiParams[1].Value, AnsiParams[0].Value);
      break;
    case 'A': GotoClamped(x, y - n); break;
    case 'B': GotoClamped(x, y + n); break;
    case 'C': GotoClamped(x + n, y); break;
    case 'D': GotoClamped(x - n, y); break;
    case 's':
      AnsiSavedX = uint8_t(x);
      AnsiSavedY = uint8_t(y);
      break;
    case 'u':
      CrtGotoXY(AnsiSavedX, AnsiSavedY);
      break;
    case 'J':
      if (n == 0)
        // To the window's last line: on a 43- or 50-line screen that lies below line 25.
        ClearArea(x, y, kScreenCols,
                  std::max(kScreenRows, CrtWindowBottom() - CrtWindowTop() + 1));
      else if (n == 1)
        ClearArea(1, 1, x, y);
      else if (n == 2)
        CrtClrScr();
      break;
    case 'K':
      if (n == 0)
        CrtClrEol();
      else if (n == 1)
        ClearArea(1, y, x, y);
      else if (n == 2)
        ClearArea(1, y, kScreenCols, y);
      break;
    case 'h':
    case 'l':
      break;
    case 'm':
      SelectGraphicRendition();
      break;
    default:
      Reject(true);
      return;
  }
}

void AnsiWriteChar(char ch) {
  if (AnsiPending.Length() < kAnsiMaxPending) AnsiPending += ch;
  switch (AnsiState) {
    case AnsiParserState::Normal:
      WriteNormal(ch);
      return;
    case AnsiParserState::Escape:
      if (ch == '[')
        AnsiState = AnsiParserState::ParamStart;
      else
        Reject(false);
      return;
    case AnsiParserState::ParamStart:
    case AnsiParserState::AfterSemicolon:
    case AnsiParserState::InDigits:
      if (ch >= '0' && ch <= '9') {
        AnsiParamSlot& p = AnsiParams[AnsiParamCount - 1];
        if (p.DigitCount < kAnsiMaxDigits) p.Digits[p.DigitCount++] = ch;
        AnsiState = AnsiParserState::InDigits;
      } else if (ch == '=' || ch == '?') {
        // Private-mode markers: ignored, the sequence goes on.
      } else if (ch == ';') {
        if (AnsiState == AnsiParserState::AfterSemicolon || AnsiParamCount >= kAnsiMaxParams) {
          Reject(false);
          return;
        }
        AnsiState = AnsiParserState::AfterSemicolon;
        ++AnsiParamCount;
      } else {
        AnsiCommand(ch);
        AnsiReset();
      }
      return;
  }
}

void AnsiWriteBytes(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Fast path: a run of characters the console takes as they stand.
    if (AnsiState == AnsiParserState::Normal) {
      size_t run = PlainTextLength(p + i, n - i);
      if (run > 0) {
        CrtWrite(std::string_view(p + i, run));
        i += run;
        continue;
      }
    }
    AnsiWriteChar(p[i++]);
  }
}

// Console services on the emulated video adapter and BIOS keyboard.
#include "platform/crt.h"

#include "machine/bios.h"
#include "edge/console.h"
#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/memory.h"
#include "edge/signals.h"
#include "machine/speaker.h"
#include "machine/video.h"
#include "platform/log.h"

// Keeps a text window, a colour attribute and a cursor over the machine's shared text screen, and
// turns strings into cell writes, wraps and scrolls. Screen output first checks for a pending
// break, then goes through WriteRaw, which sends whole runs to the screen and leaves control
// characters to PutChar. Keys come from the keyboard interrupt, with the second half of an
// extended key held here between calls. Window bounds are stored 0-based and inclusive, while
// callers pass 1-based positions. CrtInit has to run before a break can be handled, because it
// supplies the function that ends the program.
uint8_t TextAttr = 0x07;
bool DirectVideo = true;
uint16_t LastMode = kCrtCO80;

namespace {
// Window, 0-based inclusive screen coordinates.
int g_wx1 = 0, g_wy1 = 0, g_wx2 = 79, g_wy2 = 24;
// Second half of an extended key already returned as 0 by CrtReadKey.
int g_pending_scan = -1;
// Set while CrtCheckBreak cleans up and writes its "^C", so that a nested check returns at once.
bool g_in_break = false;
CrtEndFn g_end_program = nullptr;

machine::TextScreen& S() { return machine::Screen(); }

void ScrollWindow() {
  S().ScrollUp(g_wx1, g_wy1, g_wx2, g_wy2, 1, TextAttr);
}

void PutChar(uint8_t ch) {
  machine::TextScreen& s = S();
  int x = s.CursorX(), y = s.CursorY();
  // A cursor left outside the window (BiosGotoXY) writes where it stands.
  switch (ch) {
    case 7:
      machine::SpeakerSound(800);
      machine::MachineDelay(100);
      machine::SpeakerNoSound();
      // Returns before SetCursor: a bell leaves the cursor where it is.
      return;
    case 8:
      // Backspace only moves the cursor and erases nothing; it stops at the window's left edge.
      if (x > g_wx1) --x;
      break;
    case 10:
      ++y;
      break;
    case 13:
      x = g_wx1;
      break;
    default:
      s.Put(x, y, machine::Cell{ch, TextAttr});
      // The wrap happens right after the last column is written, not with the next character. In a
      // full 80x25 window a character at (79, 24) makes x 80, then x 0 and y 25, and the scroll
      // below brings y back to 24.
      if (++x > g_wx2) {
        x = g_wx1;
        ++y;
      }
  }
  if (y > g_wy2) {
    ScrollWindow();
    y = g_wy2;
  }
  s.SetCursor(x, y);
}

// The test against 13 comes first and keeps the shift count within 32 bits. Other low codes, such
// as tab (9), are drawn as characters.
bool IsControl(uint8_t ch) { return ch <= 13 && ((1u << ch) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13))); }

// How many of the n characters at p, at most max, come before the first control.
size_t PlainTextLength(const uint8_t* p, size_t n, size_t max) {
  if (n > max) n = max;
  size_t i = 0;
  while (i < n && !IsControl(p[i])) ++i;
  return i;
}

// Runs of ordinary characters are written a row at a time; the controls, and a cursor
// left outside the window, go through PutChar one by one.
void WriteRaw(std::string_view str) {
  machine::TextScreen& s = S();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(str.data());
  size_t n = str.size(), i = 0;
  // One ordinary character short of the window's right edge (a screen file's usual
  // step): no wrap, no scroll.
  if (n == 1 && !IsControl(p[0])) {
    int x = s.CursorX(), y = s.CursorY();
    // The right edge itself is excluded, so x + 1 still lies inside the window.
    if (x >= g_wx1 && x < g_wx2 && y >= g_wy1 && y <= g_wy2) {
      s.Put(x, y, machine::Cell{p[0], TextAttr});
      s.SetCursor(x + 1, y);
      return;
    }
  }
  while (i < n) {
    int x = s.CursorX(), y = s.CursorY();
    if (IsControl(p[i]) || x < g_wx1 || x > g_wx2 || y < g_wy1 || y > g_wy2) {
      PutChar(p[i++]);
      continue;
    }
    // The room left includes the cursor's own cell: x = 70 with the edge at 79 gives 10. The run
    // is at least one character long, since p[i] is no control and x is inside the window, so the
    // loop always advances.
    size_t run = PlainTextLength(p + i, n - i, size_t(g_wx2 - x + 1));
    s.PutRun(x, y, p + i, int(run), TextAttr);
    i += run;
    x += int(run);
    // A run that filled the row leaves x one past the edge and wraps at once, just as PutChar
    // does.
    if (x > g_wx2) {
      x = g_wx1;
      if (++y > g_wy2) {
        ScrollWindow();
        y = g_wy2;
      }
    }
    s.SetCursor(x, y);
  }
}
}  // namespace

void CrtInit(CrtEndFn end_program) {
  g_end_program = end_program;
  // The console's watch point tells its viewers' comings and goings, and why it could
  // not serve, through the run's log.
  machine::ConsoleSetNoticeHooks([](const std::string& w) { rt::LogEvent("%s", w.c_str()); },
                                 [](const std::string& w) { rt::LogAlert("%s", w.c_str()); });
  machine::TextScreen& s = S();
  LastMode = s.Mode();
  g_wx1 = 0;
  g_wy1 = 0;
  g_wx2 = machine::TextScreen::kCols - 1;
  g_wy2 = s.Rows() - 1;
  // Output carries on in the colour found under the cursor; attribute 0 would be black on black,
  // so it becomes light grey.
  TextAttr = s.Get(s.CursorX(), s.CursorY()).attr;
  if (TextAttr == 0) TextAttr = 0x07;
}

void CrtCheckBreak() {
  if (!machine::BreakPending() || g_in_break) return;
  g_in_break = true;
  machine::ClearBreak();
  // Moving the head of the BIOS key buffer up to its tail empties it; the half key below must go
  // too, or the next read would return a stale scan code.
  machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));
  g_pending_scan = -1;
  ConWriteStd("^C\r\n");
  g_in_break = false;
  rt::LogEvent("Ctrl-Break (Ctrl-\\ at the local keyboard or SIGINT)");
  rt::SetExitMeaning("Ctrl-Break");
  g_end_program(255);
}

void CrtWriteChar(char ch) {
  CrtCheckBreak();
  machine::ConsoleScreenUsed();
  PutChar(uint8_t(ch));
}

void CrtWrite(std::string_view s) {
  CrtCheckBreak();
  machine::ConsoleScreenUsed();
  WriteRaw(s);
}

// Makes no break check of its own, which lets CrtCheckBreak write its "^C" through it.
void ConWriteStd(std::string_view s) {
  WriteRaw(s);
  machine::ConsoleStdWrite(s.data(), s.size());
}

void ConWriteStdLn(std::string_view s) {
  ConWriteStd(s);
  ConWriteStd("\r\n");
}

void CrtGotoXY(int x, int y) {
  // Column 1 is the window's left edge: with g_wx1 = 9, x = 1 gives screen column 9 and x = 3
  // gives 11.
  int sx = g_wx1 + x - 1, sy = g_wy1 + y - 1;
  if (x < 1 || y < 1 || sx > g_wx2 || sy > g_wy2) return;
  S().SetCursor(sx, sy);
}

int CrtWhereX() { return S().CursorX() - g_wx1 + 1; }
int CrtWhereY() { return S().CursorY() - g_wy1 + 1; }

void CrtWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > machine::TextScreen::kCols ||
      y2 > S().Rows())
    return;
  g_wx1 = x1 - 1;
  g_wy1 = y1 - 1;
  g_wx2 = x2 - 1;
  g_wy2 = y2 - 1;
  S().SetCursor(g_wx1, g_wy1);
}

int CrtWindowTop() { return g_wy1 + 1; }
int CrtWindowBottom() { return g_wy2 + 1; }
int CrtScreenRows() { return S().Rows(); }

void CrtClrScr() {
  CrtCheckBreak();
  machine::ConsoleScreenUsed();
  S().ScrollUp(g_wx1, g_wy1, g_wx2, g_wy2, 0, TextAttr);
  S().SetCursor(g_wx1, g_wy1);
}

void CrtClrEol() {
  CrtCheckBreak();
  machine::ConsoleScreenUsed();
  machine::TextScreen& s = S();
  // Clears from the cursor to the window's right edge, not the screen's; the cursor stays.
  s.Blank(s.CursorY(), s.CursorX(), g_wx2, TextAttr);
}

void CrtTextColor(uint8_t color) {
  // The background is kept and blink is decided anew on each call. With TextAttr 0x17, colour 0x8E
  // gives 0x1E and then, being above 15, 0x9E.
  TextAttr = uint8_t((TextAttr & 0x70) | (color & 0x0F));
  if (color > 0x0F) TextAttr |= 0x80;
}

void CrtTextBackground(uint8_t color) {
  // Blink and foreground are kept, and only three bits of colour fit: 0x9E with colour 4 becomes
  // 0xCE.
  TextAttr = uint8_t((TextAttr & 0x8F) | ((color & 0x07) << 4));
}

void CrtTextMode(uint16_t mode) {
  machine::ConsoleScreenUsed();
  machine::Regs r;
  r.ah = 0x00;
  r.al = uint8_t(mode & 0xFF);
  machine::Intr(machine::kIntVideo, r);
  // AL carries only the low byte of the mode, so the 8x8 font needs a second call. It must follow
  // the mode set, which brings back the default font.
  if (mode & kCrtFont8x8) {
    machine::Regs f;
    f.ax = 0x1112;
    f.bl = 0;
    machine::Intr(machine::kIntVideo, f);
  }
  // Mode and row count are read back only after both interrupts, so the window covers the rows the
  // screen really has.
  LastMode = S().Mode();
  g_wx1 = 0;
  g_wy1 = 0;
  g_wx2 = machine::TextScreen::kCols - 1;
  g_wy2 = S().Rows() - 1;
  TextAttr = 0x07;
}

bool CrtKeyPressed() {
  CrtCheckBreak();
  if (g_pending_scan >= 0) return true;
  machine::Regs r;
  r.ah = 0x01;
  machine::Intr(machine::kIntKeyboard, r);
  // Catches a break that became pending during the interrupt, before the caller acts on the
  // answer.
  CrtCheckBreak();
  return (r.flags & machine::kFlagZero) == 0;
}

char CrtReadKey() {
  CrtCheckBreak();
  if (g_pending_scan >= 0) {
    char c = char(g_pending_scan);
    g_pending_scan = -1;
    return c;
  }
  while (!CrtKeyPressed()) machine::MachineIdle(machine::kUntilEvent);
  machine::Regs r;
  r.ah = 0x00;
  machine::Intr(machine::kIntKeyboard, r);
  // An extended key has AL = 0 and its scan code in AH. F1 (scan code 3Bh) thus returns 0 now and
  // 3Bh on the next call, without another interrupt.
  if (r.al == 0) g_pending_scan = r.ah;
  return char(r.al);
}

void CrtShellNote(std::string_view line) { machine::ConsoleSetHandOverNote(std::string(line)); }

void CrtSound(unsigned hz) {
  // The notice is logged once per run, however many tones follow.
  static bool told = false;
  if (!told && machine::SpeakerIsTerminalBell()) {
    told = true;
    rt::LogEvent("speaker: no sound device, a tone rings the terminal bell");
  }
  machine::SpeakerSound(hz);
}
void CrtNoSound() { machine::SpeakerNoSound(); }
void CrtDelay(unsigned ms) { machine::MachineDelay(ms); }

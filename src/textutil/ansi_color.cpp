// ANSI colour sequences and the local video helpers.
#include "textutil/ansi_color.h"

#include "machine/cpu.h"
#include "machine/memory.h"
#include "machine/video.h"

// Builds colour sequences as unterminated strings and drives the cursor through BIOS video
// interrupts, with CursorShape carrying the last visible shape from SetCursorShape to
// RestoreCursor.
char CursorShape = 'U';

ShortStr AnsiFgSeq(uint8_t attr) {
  ShortStr s("\x1b[");
  uint8_t color = attr;
  if (attr >= 128) {
    // No reset here, so a bold set earlier survives a blinking colour 0-7.
    s += "5;";
    color = uint8_t(attr - 128);
  } else {
    // The reset also drops the background, so a background has to follow it.
    s += "0;";
  }
  if (color >= 8) {
    s += "1;";
    color = uint8_t(color - 8);
  }
  // Attribute 0x8C arrives here as colour 4 with 5; and 1; already added, giving ESC[5;1;31.
  s += '3';
  s += AnsiColorDigits[color & 7];
  return s;
}

ShortStr AnsiBgSeq(uint8_t color, bool continued) {
  ShortStr s(continued ? ";4" : "\x1b[4");
  s += AnsiColorDigits[color & 7];
  return s;
}

void BiosGotoXY(uint8_t x, uint8_t y) {
  machine::Regs r;
  r.ah = 0x02;
  r.bh = 0;
  // The BIOS counts from 0; a 0 passed in wraps to 255.
  r.dh = uint8_t(y - 1);
  r.dl = uint8_t(x - 1);
  machine::Intr(machine::kIntVideo, r);
}

void SetCursorShape(char shape) {
  uint8_t start, end;
  switch (shape) {
    case 'B': case 'b': start = 0; end = 7; break;
    case 'U': case 'u': start = 6; end = 7; break;
    case 'H': case 'h': start = 4; end = 7; break;
    case 'N': case 'n': start = 0x20; end = 0; break;  // bit 5 of the start line hides it
    default: return;
  }
  machine::Regs r;
  r.ah = 0x01;
  r.ch = start;
  r.cl = end;
  machine::Intr(machine::kIntVideo, r);
  // Recording the hidden shape would make RestoreCursor hide the cursor again.
  if (start != 0x20) CursorShape = shape;
}

void HideCursor() { SetCursorShape('N'); }

void RestoreCursor() { SetCursorShape(CursorShape); }

// Bit 0 is right Shift, bit 1 left Shift.
bool ShiftKeyDown() { return (machine::PeekB(machine::kBdaShiftFlags) & 0x03) != 0; }

// ANSI colour sequences for PC text attributes, and the local video helpers the door core
// needs outside the console window: BIOS cursor placement, cursor shape, Shift-key test.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

// PC colour 0-7 (black, blue, green, cyan, red, magenta, brown, grey) to its ANSI digit.
inline constexpr char AnsiColorDigits[] = "04261537";

// SGR lead-in and parameters for a foreground colour 0-15, plus 128 for blinking; the
// caller appends "m" (or a continued background first).
ShortStr AnsiFgSeq(uint8_t attr);
// Background colour 0-7: ";4d" when continuing a sequence, else ESC "[4d"; no "m".
ShortStr AnsiBgSeq(uint8_t color, bool continued);

// Hardware cursor of video page 0 at column x, row y (1-based screen coordinates),
// regardless of the console window.
void BiosGotoXY(uint8_t x, uint8_t y);

// The last visible cursor shape chosen, exactly as passed; 'U' until one is chosen.
extern char CursorShape;
// B block, U underline, H lower half, N hidden; case does not matter, others do nothing.
void SetCursorShape(char shape);
void HideCursor();
void RestoreCursor();

// True while the left or right Shift key is held.
bool ShiftKeyDown();

// The local screen's ANSI emulator: interprets the colour, cursor and erase sequences the
// door sends, character by character, on the console services. State survives between
// writes, so a sequence may arrive in pieces.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shortstr.h"

enum class AnsiParserState : uint8_t {
  Normal,          // plain text
  Escape,          // ESC seen
  ParamStart,      // ESC "[" seen, no parameter character yet
  AfterSemicolon,  // the last character was ";"
  InDigits,        // the last character was a digit
};

constexpr int kAnsiMaxPending = 10;
constexpr int kAnsiMaxParams = 5;
constexpr int kAnsiMaxDigits = 5;

struct AnsiParamSlot {
  char Digits[kAnsiMaxDigits];
  uint8_t DigitCount;
  uint16_t Value;   // set once the final character has arrived
  bool Defaulted;   // no digits: the value is 1
};

extern AnsiParserState AnsiState;
// The raw sequence after its ESC, at most 10 characters, shown as text when rejected.
extern ShortStr AnsiPending;
extern AnsiParamSlot AnsiParams[kAnsiMaxParams];
// Index (1-5) of the parameter being read; the number of parameters at the end.
extern uint8_t AnsiParamCount;
// Renditions that outlast a sequence; only SGR 0 clears them (27 clears reverse too).
extern bool AnsiBold, AnsiBlink, AnsiReverse;
// ESC[s / ESC[u; row 0 lies outside every window, so a restore before a save is ignored.
extern uint8_t AnsiSavedX, AnsiSavedY;

void AnsiWriteBytes(std::string_view s);
inline void AnsiWrite(const ShortStr& s) { AnsiWriteBytes(s.View()); }
void AnsiWriteChar(char ch);
// Forgets any partial sequence; the renditions and the saved cursor stay.
void AnsiReset();
// Module start-up.
void AnsiModuleInit();

// The emulator's internal steps, exposed for the door core and tests.
void AnsiCommand(char final);
// Clears from (x1, y1) to (x2, y2) in reading order, inclusive, and no line below the
// window; the cursor stays put.
void ClearArea(int x1, int y1, int x2, int y2);
// Clears columns from..to of the cursor's line; to = 80 clears to the end of the line.
void ClearColumns(int from, int to);
// Raises coordinates below 1 to 1; positions outside the window are ignored.
void GotoClamped(int col, int row);
// 400 Hz for 150 ms, 300 Hz for 100 ms, then silence.
void AnsiBeep();

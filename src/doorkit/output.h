// The output pipeline: carrier check, pipe codes, macros, @X codes, the local screen
// through the ANSI emulator, then each character to the caller's port unless local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shortstr.h"

// Selects the internal ANSI emulator as the local screen's output path (-I). It is the only
// path this pipeline has, so the call changes nothing.
void UseInternalAnsi();

void DoorWrite(const ShortStr& text);
void DoorWriteLn(const ShortStr& text);
void DoorNewLine();
// Bytes no translation touches (a screen file's text) as DoorWrite gives each one alone:
// the caller gets them in the same order with the same waits, and the local screen the
// same text, written in runs. With the carrier watched, stops at the first byte that
// finds it lost. Returns how many bytes went.
size_t DoorWriteRaw(std::string_view bytes);
// Puts one character on the caller's port, waiting for room.
void DoorSendChar(char ch);
void DoorClearScreen();
void DoorGotoXY(uint8_t x, uint8_t y);
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorForeColor(uint8_t color);
void DoorBackColor(uint8_t color);
// With ANSI on: foreground fg on background bg through the pipe codes "|fg|bg+40", with
// pipe codes switched on for that one output.
void PipeColor(uint8_t fg, uint8_t bg);
void SaveLocalCursor();
void RestoreLocalCursor();

// The caller's time limit ran out: the notice, then the hang-up. drop_held: output held for
// room is dropped first, as it cannot reach the caller and the notice needs the room.
[[noreturn]] void EndCallForTimeLimit(bool drop_held);

// The output pipeline: carrier check, pipe codes, macros, @X codes, the local screen
// through the ANSI emulator, then each character to the caller's port unless local.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void DoorWrite(const ShortStr& text);
void DoorWriteLn(const ShortStr& text);
void DoorNewLine();
// Puts one character on the caller's port, waiting for room.
void DoorSendChar(char ch);
// Shows text on the local screen only; quiet mode removes its bells in place.
void LocalWrite(ShortStr& text);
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

// Writes the carrier-loss message to the local console and ends with exit code 99.
[[noreturn]] void CarrierLostExit();

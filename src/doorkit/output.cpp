// The output pipeline and the small commands built on it.
#include "doorkit/output.h"

#include "comm/port.h"
#include "doorkit/door_state.h"
#include "doorkit/macros.h"
#include "doorkit/pipe_codes.h"
#include "doorkit/time_slice.h"
#include "doorkit/xcodes.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/ansi_color.h"
#include "textutil/ansi_emulator.h"
#include "textutil/format.h"

namespace {
constexpr char kEsc = 27;

// Steps 1 to 5 of a write: the carrier check and the translations, on the caller's copy.
void Translate(ShortStr& text) {
  if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
  if (DoorState.PipeCodes && text.Contains('|')) ExpandPipeCodes(text);
  if (DoorState.MacroCodes && text.Contains('@')) ExpandMacros(text);
  if (DoorState.AtCodes && text.Contains('@')) ExpandXCodes(text);
}

void Emit(ShortStr& text) {
  LocalWrite(text);
  if (!DoorState.LocalMode) {
    for (int i = 0; i < text.Length(); ++i) DoorSendChar(text[i]);
  }
}
}  // namespace

void CarrierLostExit() {
  ConWriteStdLn("No carrier..., Exiting with error level 99.");
  rt::Halt(99);
}

void DoorWrite(const ShortStr& text) {
  ShortStr s = text;
  Translate(s);
  Emit(s);
}

void DoorWriteLn(const ShortStr& text) {
  ShortStr s = text;
  Translate(s);
  s.Append('\r').Append('\n');
  Emit(s);
}

void DoorNewLine() { DoorWrite("\r\n"); }

void DoorSendChar(char ch) {
  // A line whose carrier went while the output was held (a tty drops CTS with it) would
  // never make room again: the wait watches the carrier as every other wait does.
  while (!TransmitReady(DoorState.Port)) {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
    ReleaseTimeSlice();
  }
  PutChar(DoorState.Port, uint8_t(ch));
}

void LocalWrite(ShortStr& text) {
  if (DoorState.QuietMode) {
    for (int i = text.Length() - 1; i >= 0; --i)
      if (text[i] == 7) text.Delete(i, 1);
  }
  AnsiWrite(text);
}

void DoorClearScreen() { DoorWrite(ShortStr::Char(kEsc) + "[2J"); }

void DoorGotoXY(uint8_t x, uint8_t y) {
  DoorWrite(ShortStr::Char(kEsc) + "[" + IntToStr(y, 0) + ";" + IntToStr(x, 0) + "H");
}

void DoorSaveCursor() { DoorWrite(ShortStr::Char(kEsc) + "[s"); }
void DoorRestoreCursor() { DoorWrite(ShortStr::Char(kEsc) + "[u"); }

void DoorForeColor(uint8_t color) {
  if (DoorState.AnsiOn) DoorWrite(AnsiFgSeq(color) + "m");
}

void DoorBackColor(uint8_t color) {
  if (DoorState.AnsiOn) DoorWrite(AnsiBgSeq(color, false) + "m");
}

void PipeColor(uint8_t fg, uint8_t bg) {
  if (!DoorState.AnsiOn) return;
  bool saved = DoorState.PipeCodes;
  DoorState.PipeCodes = true;
  DoorWrite(ShortStr("|") + TwoDigits(fg) + "|" + TwoDigits(uint16_t(bg + 40)));
  DoorState.PipeCodes = saved;
}

void SaveLocalCursor() {
  DoorState.SavedX = uint8_t(CrtWhereX());
  DoorState.SavedY = uint8_t(CrtWhereY());
  DoorState.SavedColor = TextAttr;
}

void RestoreLocalCursor() {
  CrtGotoXY(DoorState.SavedX, DoorState.SavedY);
  TextAttr = DoorState.SavedColor;
}

// The output pipeline and the small commands built on it.
#include "doorkit/output.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "doorkit/door_state.h"
#include "doorkit/key_input.h"
#include "doorkit/macros.h"
#include "doorkit/pipe_codes.h"
#include "doorkit/time_slice.h"
#include "doorkit/xcodes.h"
#include "machine/bios.h"
#include "machine/cpu.h"
#include "platform/crt.h"
#include "platform/log.h"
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

// Scan codes of the sysop's keys that end the call (Alt-Q, Alt-H, Alt-L).
constexpr uint8_t kEndingScans[] = {0x10, 0x23, 0x26};
bool g_limit_ending = false;  // the time-limit notice is on its way from a held output

// Takes the next local key when it is one that ends the call; any other key stays in
// the type-ahead for the next key wait.
bool TakeEndingKey(KeyCode& key) {
  machine::Regs r;
  r.ah = 0x01;  // look at the next keystroke, leaving it there
  machine::Intr(machine::kIntKeyboard, r);
  if (r.flags & machine::kFlagZero) return false;
  bool ending = false;
  for (uint8_t scan : kEndingScans)
    if (r.al == 0 && r.ah == scan) ending = true;
  if (ending) key = ReadLocalKey();
  return ending;
}

// The caller's line takes nothing (a caller who never reads, a line whose interrupts do
// not arrive): the wait watches what every key wait watches, and a line that takes no
// byte for the inactivity limit is a lost carrier.
void WaitForRoomToSend() {
  TickTimer held;
  StartTimerSecs(held, DoorState.IdleLimitSecs);
  while (!TransmitReady(DoorState.Port)) {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
    KeyCode key = 0;
    if (TakeEndingKey(key)) {
      // What is held cannot reach the caller: the last words get the room instead.
      FlushOutput(DoorState.Port);
      OfferSysopKey(key);
    }
    if (DoorState.TimeLimitOn && DoorState.DropFileRead && !g_limit_ending &&
        MinutesLeft() <= 0) {
      g_limit_ending = true;
      rt::LogEvent("time limit reached");
      rt::SetExitMeaning("the caller's time limit ran out");
      FlushOutput(DoorState.Port);
      PipeColor(7, 0);
      DoorNewLine();
      DoorWrite("Your time limit has expired, please call back tomorrow.");
      HangUpAndExit();
    }
    if (ElapsedSecs(held) >= DoorState.IdleLimitSecs) {
      rt::SetExitMeaning("carrier lost: the line took nothing for the inactivity limit");
      rt::LogEvent("the line took no byte for %u s", unsigned(DoorState.IdleLimitSecs));
      CarrierLostExit();
    }
    ReleaseTimeSlice();
  }
}

void Emit(ShortStr& text) {
  LocalWrite(text);
  if (!DoorState.LocalMode) {
    for (int i = 0; i < text.Length(); ++i) DoorSendChar(text[i]);
  }
}
}  // namespace

void CarrierLostExit() {
  rt::LogEvent("carrier lost");
  ConWriteStdLn("No carrier..., Exiting with error level 99.");
  rt::Halt(99);
}

void DoorWrite(const ShortStr& text) {
  // One character that no translation touches (a screen file's usual step): the same
  // steps without the working copy.
  if (text.Length() == 1 && text[0] != '|' && text[0] != '@') {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
    char ch = text[0];
    if (DoorState.QuietMode && ch == 7) return;  // the bell goes nowhere in quiet mode
    AnsiWrite(text);
    if (!DoorState.LocalMode) DoorSendChar(ch);
    return;
  }
  ShortStr s = text;
  Translate(s);
  Emit(s);
}

size_t DoorWriteRaw(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t shown = 0;  // bytes before this one are on the local screen
  auto show = [&](size_t to) {
    if (to > shown) AnsiWriteBytes(std::string_view(p + shown, to - shown));
    shown = to;
  };
  size_t i = 0;
  for (; i < n; ++i) {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) break;
    const char ch = p[i];
    if (ch == 7) {
      if (DoorState.QuietMode) {  // the bell goes nowhere in quiet mode
        show(i);
        shown = i + 1;
        continue;
      }
      show(i + 1);  // the tone sounds before the bell goes to the caller
    }
    if (DoorState.LocalMode) continue;
    // A wait lets the sysop look and act: the screen is up to this byte first.
    if (!TransmitReady(DoorState.Port)) {
      show(i + 1);
      WaitForRoomToSend();
    }
    PutChar(DoorState.Port, uint8_t(ch));
    // A Ctrl-Break that came in during the tone or the wait ends the program before the
    // next byte goes, as the next byte's screen write would have.
    if (shown == i + 1) CrtCheckBreak();
  }
  show(i);
  return i;
}

void DoorWriteLn(const ShortStr& text) {
  ShortStr s = text;
  Translate(s);
  s.Append('\r').Append('\n');
  Emit(s);
}

void DoorNewLine() { DoorWrite("\r\n"); }

void DoorSendChar(char ch) {
  if (!TransmitReady(DoorState.Port)) WaitForRoomToSend();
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

// The output pipeline and the small commands built on it.
#include "doorkit/output.h"

#include "comm/port.h"
#include "comm/timers.h"
#include "doorkit/door_state.h"
#include "doorkit/call_watch.h"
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
  if (DoorState.MacroCodes && text.Contains('@'))
    for (int clears = ExpandMacros(text); clears > 0; --clears) DoorClearScreen();
  if (DoorState.AtCodes && text.Contains('@')) ExpandXCodes(text);
}

// Whether no translation would touch the text (most writes: a screen file's character, a
// sequence), so the write can go without the working copy.
bool Untouched(const ShortStr& text) {
  return !(DoorState.PipeCodes && text.Contains('|')) &&
         !((DoorState.MacroCodes || DoorState.AtCodes) && text.Contains('@'));
}

bool g_limit_ending = false;  // the time-limit notice is on its way

// The caller's line takes nothing (a caller who never reads, a line whose interrupts do
// not arrive): the wait takes the look every wait takes, and a line that takes no byte for
// the inactivity limit is a lost carrier.
void WaitForRoomToSend() {
  TickTimer held;
  StartTimerSecs(held, DoorState.IdleLimitSecs);
  while (!TransmitReady(DoorState.Port)) {
    KeyCode key = 0;
    CallLook look = WatchCallOnce(LocalKeys::kEnding, held, key);
    // The notice's own writes may wait here: the ending is already under way.
    if (look.time_up && !g_limit_ending) EndCallForTimeLimit(true);
    if (look.idle_over) {
      rt::SetExitMeaning("carrier lost: the line took nothing for the inactivity limit");
      rt::LogEvent("the line took no byte for %u s", unsigned(DoorState.IdleLimitSecs));
      CarrierLostExit();
    }
    ReleaseTimeSlice();
  }
}

// Whether the road looks at the carrier before each byte (a screen file's text, which
// stops where the carrier went) or the write looked once before its translations.
enum class CarrierLook { kEachByte, kOnce };

// The one road of every write: the local screen through the ANSI emulator, in runs, and
// each byte to the caller's port unless local. A bell goes nowhere in quiet mode and
// sounds before it goes to the caller; a wait for room lets the sysop look and act, so the
// screen is up to the waiting byte first. Returns how many bytes went.
size_t Send(std::string_view bytes, CarrierLook look) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t shown = 0;  // bytes before this one are on the local screen
  auto show = [&](size_t to) {
    if (to > shown) AnsiWriteBytes(std::string_view(p + shown, to - shown));
    shown = to;
  };
  size_t i = 0;
  for (; i < n; ++i) {
    if (look == CarrierLook::kEachByte && DoorState.CarrierCheck &&
        !CarrierDetected(DoorState.Port))
      break;
    const char ch = p[i];
    if (ch == 7) {
      if (DoorState.QuietMode) {
        show(i);
        shown = i + 1;
        continue;
      }
      show(i + 1);
    }
    if (DoorState.LocalMode) continue;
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
}  // namespace

void EndCallForTimeLimit(bool drop_held) {
  g_limit_ending = true;
  rt::LogEvent("time limit reached");
  rt::SetExitMeaning("the caller's time limit ran out");
  if (drop_held) FlushOutput(DoorState.Port);
  PipeColor(7, 0);
  DoorNewLine();
  DoorWrite("Your time limit has expired, please call back tomorrow.");
  HangUpAndExit();
}

void UseInternalAnsi() {}

void DoorWrite(const ShortStr& text) {
  if (Untouched(text)) {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
    Send(text.View(), CarrierLook::kOnce);
    return;
  }
  ShortStr s = text;
  Translate(s);
  Send(s.View(), CarrierLook::kOnce);
}

size_t DoorWriteRaw(std::string_view bytes) { return Send(bytes, CarrierLook::kEachByte); }

void DoorWriteLn(const ShortStr& text) {
  ShortStr s = text;
  Translate(s);
  s.Append('\r').Append('\n');
  Send(s.View(), CarrierLook::kOnce);
}

void DoorNewLine() { DoorWrite("\r\n"); }

void DoorSendChar(char ch) {
  if (!TransmitReady(DoorState.Port)) WaitForRoomToSend();
  PutChar(DoorState.Port, uint8_t(ch));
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

// The idle loop, the caller's cursor sequences, inactivity and the caller's time limit.
//
// WaitKey is re-entered while an outer wait is still on the stack: a local key goes to the
// sysop-key hook from inside the wait, and several hot keys wait for keys themselves. Chat
// reads every key with GetKey until Esc (and Alt-C there starts a chat inside the chat);
// Alt-T's file is shown with the More prompt, which waits for its answer; Alt-J runs the
// shell and comes back into the wait that took the key. So the wait keeps nothing across
// a hot key in locals it relies on: the inner waits reuse the one IdleTimer, IdleWarned and
// KeyFromCaller in DoorState, and the outer wait starts its period afresh once the hot key
// returns (which is also what the sysop expects: a hot key restarts the inactivity count).
#include "doorkit/key_input.h"

#include "comm/modem.h"
#include "comm/port.h"
#include "doorkit/caller_port.h"
#include "doorkit/door_state.h"
#include "doorkit/node_status.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "doorkit/screen_files.h"
#include "doorkit/time_slice.h"
#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/memory.h"
#include "platform/crt.h"
#include "textutil/format.h"
#include "platform/log.h"

namespace {
constexpr char kEsc = 27;
// Local keys taken in a row before a waiting caller's key is taken.
constexpr uint8_t kLocalRunMax = 16;
SysopKeyHook g_sysop_keys = nullptr;

// The cursor-up, bells, text, cursor-down-and-back sequence of the two warnings.
void WarnAboveCursor(const ShortStr& m) {
  DoorWrite(ShortStr::Char(kEsc) + "[1A");
  DoorWrite("\a\a");
  DoorWrite(m);
  DoorWrite(ShortStr::Char(kEsc) + "[1B");
  DoorWrite(ShortStr::Char(kEsc) + "[" + IntToStr(m.Length(), 0) + "D");
}

KeyCode MapExtended(uint8_t s) {
  if (s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
      (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
      s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F))
    return KeyCode(s + 0x80);
  if (s >= 0x80 && s <= 0x8C) return KeyCode(s + 6);
  return s;
}
}  // namespace

void ClearLocalTypeAhead() {
  machine::Cli();
  machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));
  machine::Sti();
}

void SetSysopKeyHook(SysopKeyHook hook) { g_sysop_keys = hook; }

bool OfferSysopKey(KeyCode& key) { return g_sysop_keys && g_sysop_keys(key); }

bool KeyWaiting() {
  if (CrtKeyPressed()) return true;
  return !DoorState.LocalMode && CharReady(DoorState.Port);
}

KeyCode ReadLocalKey() {
  char c = CrtReadKey();
  if (c != 0) return KeyCode(c);
  return MapExtended(uint8_t(CrtReadKey()));
}

void ReadCallerKey(KeyCode& key) {
  while (!CharReady(DoorState.Port)) ReleaseTimeSlice();
  uint8_t ch = 0;
  GetChar(DoorState.Port, ch);
  key = ch;
  if (PortStatus != 0) FlushInput(DoorState.Port);
}

void HangUpAndExit() {
  if (!DoorState.LocalMode) {
    // The last words (the lockout or time-out screen) go out before the line drops.
    DeliverQueuedOutput();
    HangUp(DoorState.Modem);
  }
  rt::Halt(0);
}

KeyCode WaitKey() {
restart:
  KeyCode key = 0;
  DoorState.KeyFromCaller = true;
  StartTimerSecs(DoorState.IdleTimer, DoorState.IdleLimitSecs);
  DoorState.IdleWarned = false;
  for (;;) {
    if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();

    // The local keyboard goes first, but after a run of its keys a key the caller has
    // waiting goes next: keys typed without end at the keyboard or in a viewer never hold
    // the caller's keys back.
    bool caller_first = DoorState.LocalKeyRun >= kLocalRunMax && !DoorState.LocalMode &&
                        CharReady(DoorState.Port);
    if (!caller_first && CrtKeyPressed()) {
      key = ReadLocalKey();
      DoorState.KeyFromCaller = false;
      if (DoorState.LocalKeyRun < kLocalRunMax) ++DoorState.LocalKeyRun;
      if (g_sysop_keys && g_sysop_keys(key)) goto restart;
    } else if (!DoorState.LocalMode && CharReady(DoorState.Port)) {
      ReadCallerKey(key);
      DoorState.LocalKeyRun = 0;
    }

    // Only a pass that found no key gives the processor away: a slice released after every
    // key would hold a caller's typing or paste to one key per slice.
    if (key == 0) ReleaseTimeSlice();
    DoorReportStatus();

    if (ElapsedSecs(DoorState.IdleTimer) >= DoorState.IdleWarnSecs && !DoorState.IdleWarned) {
      DoorState.IdleWarned = true;
      WarnAboveCursor(ShortStr("Warning: Inactivity timeout in ") +
                      IntToStr(DoorState.IdleLimitSecs - DoorState.IdleWarnSecs, 0) + " sec.");
    }

    // Without a drop file there is no time limit to enforce: TimeLimit would be 0 and the
    // first wait would end a local run.
    if (DoorState.TimeLimitOn && DoorState.DropFileRead) {
      int16_t left = MinutesLeft();
      if (left == 2 && !DoorState.TimeWarned) {
        DoorState.TimeWarned = true;
        WarnAboveCursor("Warning: Less then 2 minutes remaining for this call.");
      } else if (left <= 0) {
        rt::LogEvent("time limit reached");
        rt::SetExitMeaning("the caller's time limit ran out");
        PipeColor(7, 0);
        DoorNewLine();
        DoorWrite("Your time limit has expired, please call back tomorrow.");
        HangUpAndExit();
      }
    }

    if (ElapsedSecs(DoorState.IdleTimer) >= DoorState.IdleLimitSecs) {
      rt::LogEvent("inactivity: no key for %u s", unsigned(DoorState.IdleLimitSecs));
      rt::SetExitMeaning("the caller was inactive");
      ShowKitScreen("TIMEOUT");
      DoorNewLine();
      DoorState.PipeCodes = true;
      DoorWrite(ShortStr("|07VANTOR: Inactivity occured at ") + TimeStr('E'));
      DoorWrite(ShortStr(" on ") + DateStr('L') + ".");
      HangUpAndExit();
    }

    if (key != 0) return key;
  }
}

KeyCode GetKey() {
  KeyCode key = WaitKey();
  if (DoorState.KeyFromCaller && key == 27) {
    // The rest of a cursor sequence may still be on its way: give it about 100 ms.
    bool waiting = false;
    for (int i = 0; i < 1999; ++i) {
      if ((waiting = KeyWaiting())) break;
      machine::MachineIdle(i % 20 == 19 ? 1 : 0);
    }
    if (waiting) {
      key = WaitKey();
      if (key == '[') {
        key = WaitKey();
        switch (UpCase(char(key))) {
          case 'A': return kKeyUp;
          case 'B': return kKeyDown;
          case 'C': return kKeyRight;
          case 'D': return kKeyLeft;
          case 'H': return kKeyHome;
          case 'K': return kKeyEnd;
          default: break;
        }
      }
    }
  }
  ClearLocalTypeAhead();
  return key;
}

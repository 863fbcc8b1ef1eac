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

#include "comm/port.h"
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

// The cursor-up, bells, text, cursor-down-and-back sequence of the two warnings.
void WarnAboveCursor(const ShortStr& m) {
  DoorWrite(ShortStr::Char(kEsc) + "[1A");
  DoorWrite("\a\a");
  DoorWrite(m);
  DoorWrite(ShortStr::Char(kEsc) + "[1B");
  DoorWrite(ShortStr::Char(kEsc) + "[" + IntToStr(m.Length(), 0) + "D");
}

// The caller was idle for the inactivity limit: the time-out screen, the notice, the hang-up.
[[noreturn]] void EndCallForInactivity() {
  rt::LogEvent("inactivity: no key for %u s", unsigned(DoorState.IdleLimitSecs));
  rt::SetExitMeaning("the caller was inactive");
  ShowKitScreen("TIMEOUT");
  DoorNewLine();
  DoorState.PipeCodes = true;
  DoorWrite(ShortStr("|07VANTOR: Inactivity occured at ") + TimeStr('E'));
  DoorWrite(ShortStr(" on ") + DateStr('L') + ".");
  HangUpAndExit();
}
}  // namespace

void ClearLocalTypeAhead() {
  machine::Cli();
  machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));
  machine::Sti();
}

bool KeyWaiting() {
  if (CrtKeyPressed()) return true;
  return !DoorState.LocalMode && CharReady(DoorState.Port);
}

void ReadCallerKey(KeyCode& key) {
  while (!CharReady(DoorState.Port)) ReleaseTimeSlice();
  uint8_t ch = 0;
  GetChar(DoorState.Port, ch);
  key = ch;
  if (PortStatus != 0) FlushInput(DoorState.Port);
}

KeyCode WaitKey() {
restart:
  DoorState.KeyFromCaller = true;
  StartTimerSecs(DoorState.IdleTimer, DoorState.IdleLimitSecs);
  DoorState.IdleWarned = false;
  for (;;) {
    KeyCode key = 0;
    // The local keyboard goes first, but after a run of its keys a key the caller has
    // waiting goes next: keys typed without end at the keyboard or in a viewer never hold
    // the caller's keys back.
    bool caller_first = DoorState.LocalKeyRun >= kLocalRunMax && !DoorState.LocalMode &&
                        CharReady(DoorState.Port);
    CallLook look = WatchCallOnce(caller_first ? LocalKeys::kNone : LocalKeys::kAll,
                                  DoorState.IdleTimer, key);
    if (look.local_key && DoorState.LocalKeyRun < kLocalRunMax) ++DoorState.LocalKeyRun;
    if (look.sysop_key) goto restart;
    if (look.local_key) {
      DoorState.KeyFromCaller = false;
    } else if (!DoorState.LocalMode && CharReady(DoorState.Port)) {
      ReadCallerKey(key);
      DoorState.LocalKeyRun = 0;
    }

    // Only a pass that found no key gives the processor away: a slice released after every
    // key would hold a caller's typing or paste to one key per slice. Nor does one that
    // found the call over: the slice would sleep to the next deadline (the next idle
    // second) before the ending it found.
    if (key == 0 && !look.time_up && !look.idle_over) ReleaseTimeSlice();
    DoorReportStatus();

    if (ElapsedSecs(DoorState.IdleTimer) >= DoorState.IdleWarnSecs && !DoorState.IdleWarned) {
      DoorState.IdleWarned = true;
      WarnAboveCursor(ShortStr("Warning: Inactivity timeout in ") +
                      IntToStr(DoorState.IdleLimitSecs - DoorState.IdleWarnSecs, 0) + " sec.");
    }
    if (DoorState.TimeLimitOn && DoorState.DropFileRead && !DoorState.TimeWarned &&
        MinutesLeft() == 2) {
      DoorState.TimeWarned = true;
      WarnAboveCursor("Warning: Less then 2 minutes remaining for this call.");
    }
    if (look.time_up) EndCallForTimeLimit(false);
    if (look.idle_over) EndCallForInactivity();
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

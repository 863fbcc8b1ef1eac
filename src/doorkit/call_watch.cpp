// The one look at the call every wait takes, and the endings that need no screen.
#include "doorkit/call_watch.h"

#include "comm/modem.h"
#include "comm/port.h"
#include "doorkit/caller_port.h"
#include "doorkit/door_state.h"
#include "machine/cpu.h"
#include "machine/bios.h"
#include "platform/crt.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace {
SysopKeyHook g_sysop_keys = nullptr;

// Scan codes of the sysop's keys that end the call (Alt-Q, Alt-H, Alt-L).
constexpr uint8_t kEndingScans[] = {0x10, 0x23, 0x26};

KeyCode MapExtended(uint8_t s) {
  if (s == 0x0F || (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) ||
      (s >= 0x2C && s <= 0x32) || (s >= 0x3B && s <= 0x44) || (s >= 0x47 && s <= 0x49) ||
      s == 0x4B || s == 0x4D || (s >= 0x4F && s <= 0x7F))
    return KeyCode(s + 0x80);
  if (s >= 0x80 && s <= 0x8C) return KeyCode(s + 6);
  return s;
}

// Whether the next local keystroke, left where it is, is one that ends the call.
bool EndingKeyNext() {
  machine::Regs r;
  r.ah = 0x01;  // look at the next keystroke, leaving it there
  machine::Intr(machine::kIntKeyboard, r);
  if (r.flags & machine::kFlagZero) return false;
  for (uint8_t scan : kEndingScans)
    if (r.al == 0 && r.ah == scan) return true;
  return false;
}

// Takes the local key the look is for, if there is one.
bool TakeLocalKey(LocalKeys keys, KeyCode& key) {
  if (keys == LocalKeys::kNone) return false;
  if (keys == LocalKeys::kAll ? !CrtKeyPressed() : !EndingKeyNext()) return false;
  key = ReadLocalKey();
  if (keys == LocalKeys::kEnding) FlushOutput(DoorState.Port);
  return true;
}
}  // namespace

void SetSysopKeyHook(SysopKeyHook hook) { g_sysop_keys = hook; }

bool OfferSysopKey(KeyCode& key) { return g_sysop_keys && g_sysop_keys(key); }

KeyCode ReadLocalKey() {
  char c = CrtReadKey();
  if (c != 0) return KeyCode(c);
  return MapExtended(uint8_t(CrtReadKey()));
}

CallLook WatchCallOnce(LocalKeys keys, const TickTimer& idle, KeyCode& key) {
  CallLook look;
  if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port)) CarrierLostExit();
  look.local_key = TakeLocalKey(keys, key);
  if (look.local_key && OfferSysopKey(key)) {
    look.sysop_key = true;
    key = 0;
  }
  // Without a drop file there is no time limit to enforce: TimeLimit would be 0 and the
  // first wait would end a local run.
  look.time_up = DoorState.TimeLimitOn && DoorState.DropFileRead && MinutesLeft() <= 0;
  look.idle_over = ElapsedSecs(idle) >= DoorState.IdleLimitSecs;
  return look;
}

void CarrierLostExit() {
  rt::LogEvent("carrier lost");
  ConWriteStdLn("No carrier..., Exiting with error level 99.");
  rt::Halt(99);
}

void HangUpAndExit() {
  if (!DoorState.LocalMode) {
    // The last words (the lockout or time-out screen) go out before the line drops.
    DeliverQueuedOutput();
    HangUp(DoorState.Modem);
  }
  rt::Halt(0);
}

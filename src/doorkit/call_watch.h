// The one look at the call that every wait takes (a key wait, output held for room): the
// carrier, the sysop's keys, the caller's time limit and the inactivity limit; and the two
// endings that need no screen (lost carrier, hang-up).
#pragma once

#include <cstdint>

#include "comm/timers.h"

using KeyCode = uint8_t;

// Every local key a wait takes is offered to this hook first (the sysop's hot keys); true
// means it was taken. Registered by the door core's start-up; none: no key is a hot key.
using SysopKeyHook = bool (*)(KeyCode& key);
void SetSysopKeyHook(SysopKeyHook hook);
// Offers a local key to the hook; false without one.
bool OfferSysopKey(KeyCode& key);

// The next local key, an extended key as its scan code mapped to a KeyCode.
KeyCode ReadLocalKey();

// Which local keys a look takes: every key (a key wait), none (a key wait whose caller's
// waiting key goes first), or only the sysop's keys that end the call (output held for
// room, where any other key stays for the next key wait and what is held is dropped first,
// since it cannot reach the caller and the last words need room).
enum class LocalKeys { kAll, kNone, kEnding };

// What one look found besides a lost carrier, which ends the program there.
struct CallLook {
  bool local_key = false;  // a local key was taken
  bool sysop_key = false;  // and the hook took it
  bool time_up = false;    // the caller's time limit ran out
  bool idle_over = false;  // idle ran for the inactivity limit
};

// One look at the call: a local key the hook does not take is left in key (0: none).
CallLook WatchCallOnce(LocalKeys keys, const TickTimer& idle, KeyCode& key);

// Writes the carrier-loss message to the local console and ends with exit code 99.
[[noreturn]] void CarrierLostExit();
// Delivers what is queued for the caller, drops the line unless local, ends with code 0.
[[noreturn]] void HangUpAndExit();

// The caller's line for the fuzz targets that read keys through the door core: the fake
// line, with a caller who, once out of bytes, lets the virtual clock run on in big steps
// (a wait for a key that never comes reaches the inactivity limit in a few passes); and
// KeyModel, the keys GetKey must make of the bytes (a 0 is no key; ESC [ and a letter A,
// B, C, D, H or K in either case is a cursor key).
#pragma once

#include <cstdint>
#include <deque>

#include "comm/port.h"
#include "doorkit/door_state.h"
#include "doorkit/key_input.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/memory.h"
#include "support/fake_line.h"

// A door in remote mode on that line, carrier not watched, no keys at the local keyboard.
inline void UseCallerLine() {
  FakeLine::Install();
  PortOps.CharReady = [](PortRec*) {
    if (FakeLine::incoming.empty()) machine::AdvanceVirtualClock(2000);
    return !FakeLine::incoming.empty();
  };
  DoorState.CarrierCheck = false;
  machine::BiosDropPendingKeys();
  machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));
}

struct KeyModel {
  std::deque<uint8_t> q;
  // The next byte that is a key, -1 when none is left.
  int Wait() {
    while (!q.empty()) {
      uint8_t b = q.front();
      q.pop_front();
      if (b != 0) return b;
    }
    return -1;
  }
  int Get() {
    int k = Wait();
    if (k != 27 || q.empty()) return k;
    k = Wait();
    if (k != '[') return k;
    k = Wait();
    switch (k >= 'a' && k <= 'z' ? k - 32 : k) {
      case 'A': return kKeyUp;
      case 'B': return kKeyDown;
      case 'C': return kKeyRight;
      case 'D': return kKeyLeft;
      case 'H': return kKeyHome;
      case 'K': return kKeyEnd;
      default: return k;
    }
  }
};

// The caller's bytes through GetKey: each decoded key must be what the cursor-sequence rules
// give for those bytes, and a sequence cut short must end in the inactivity limit, never a
// hang or a crash. The caller's line is the fake line, fed from the input.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>

#include "door_fuzz.h"
#include "comm/port.h"
#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/key_input.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/memory.h"
#include "platform/runtime.h"
#include "support/fake_line.h"

namespace {

// The decoding rules on a copy of the bytes: a 0 is no key; ESC with something behind it
// looks at the next key, "[" and a letter A, B, C, D, H or K (either case) make a cursor
// key. Returns -1 where the door has to wait for a key that never comes.
struct Model {
  std::deque<uint8_t> q;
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

[[noreturn]] void Fail(const char* what, int want, int got) {
  std::fprintf(stderr, "getkey_fuzz: %s (expected %d, got %d)\n", what, want, got);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = false;
  if (!up) {
    StartDoorForFuzzing();
    up = true;
  }
  if (size > 256) return 0;
  ResetDoorStateForTests();
  FakeLine::Install();
  // A caller who has stopped typing: the door's wait goes on in big steps of the virtual
  // clock, so a sequence cut short reaches the inactivity limit in a few passes.
  PortOps.CharReady = [](PortRec*) {
    if (FakeLine::incoming.empty()) machine::AdvanceVirtualClock(2000);
    return !FakeLine::incoming.empty();
  };
  DoorState.CarrierCheck = false;
  // Each pass of the wait reads one byte and gives away a time slice (tens of virtual
  // milliseconds): a limit of 20 s outlasts a whole input of zeros, which do not restart the
  // period, and keeps a sequence cut short cheap.
  DoorState.IdleLimitSecs = 20;
  DoorState.IdleWarnSecs = 1000;
  machine::BiosDropPendingKeys();
  machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));

  FakeLine::incoming.assign(data, data + size);
  Model model{FakeLine::incoming};
  while (!FakeLine::incoming.empty()) {
    int want = model.Get();
    int got = -1;
    try {
      got = GetKey();
    } catch (const Halted& h) {
      if (h.code != 0) Fail("the wait ended with another code", 0, h.code);
    }
    if (got != want) Fail("decoded key", want, got);
    if (got < 0) break;
    if (FakeLine::incoming.size() != model.q.size())
      Fail("bytes left on the line", int(model.q.size()), int(FakeLine::incoming.size()));
  }
  return 0;
}

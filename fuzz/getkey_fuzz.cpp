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

#include "caller_line.h"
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
  // Keys of 128 bytes take every escape sequence cut at every place; each byte costs an
  // idle pass of the door's wait, so longer inputs only cost more of the same.
  if (size > 128) size = 128;
  ResetDoorStateForTests();
  UseCallerLine();
  // A 0 byte is no key and gives away a time slice (up to a tenth of a virtual second)
  // without restarting the period: the limit outlasts an input of zeros.
  DoorState.IdleLimitSecs = 120;
  DoorState.IdleWarnSecs = 1000;

  FakeLine::incoming.assign(data, data + size);
  KeyModel model{FakeLine::incoming};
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

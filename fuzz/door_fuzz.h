// Start-up shared by the fuzz targets that run door code: the whole module chain on a
// headless, silent machine with the virtual clock, and Halt turned into an exception so
// one input's end of program does not end the fuzzer.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <iterator>

#include "doorkit/door_start.h"
#include "machine/clock.h"
#include "platform/runtime.h"
#include "scratch_dir.h"

struct Halted {
  int code;
};

inline void StartDoorForFuzzing() {
  // The machine installs its own crash handlers; keep the fuzzer's, which save the input.
  constexpr int kSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGINT, SIGTERM};
  struct sigaction saved[std::size(kSignals)];
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved[i]);
  // Drive C: is an empty directory of its own, so each host file the door looks for is
  // looked for there alone (one empty directory read), not through the whole tree from /
  // to wherever the fuzzer was started.
  setenv("VANTOR_DRIVE_C", MakeFuzzScratchDir("door-c").c_str(), 1);
  setenv("VANTOR_CONSOLE", "headless", 1);
  setenv("VANTOR_SPEAKER", "none", 1);
  setenv("VANTOR_WATCH", "off", 1);
  unsetenv("VANTOR_SCREEN_DUMP");
  machine::LocalDateTime t;
  t.hour = 12;
  machine::UseVirtualClock(t);
  VantorModulesInit();
  rt::SetHaltHook([](int code) { throw Halted{code}; });
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved[i], nullptr);
}

// Shared fixture of the door-core tests: the machine up once (headless, no speaker,
// virtual clock), the door state reset for every test, Halt turned into an exception, and a
// fake caller's line installed as the port driver so the remote paths can be driven.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "comm/port.h"
#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/memory.h"
#include "machine/video.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "support/fake_line.h"
#include "textutil/ansi_color.h"
#include "textutil/ansi_emulator.h"

struct HaltCalled {
  int code;
};

class DoorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool up = false;
    if (up) return;
    up = true;
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    setenv("VANTOR_WATCH", "off", 1);
    unsetenv("VANTOR_SCREEN_DUMP");
    machine::LocalDateTime t;
    t.year = 1997; t.month = 1; t.day = 5; t.dow = 0; t.hour = 14; t.minute = 3; t.second = 27;
    machine::UseVirtualClock(t);
    VantorModulesInit();
    rt::SetHaltHook([](int code) { throw HaltCalled{code}; });
  }

  void SetUp() override {
    ResetDoorStateForTests();
    DoorState.CarrierCheck = false;  // local, as the door starts without host files
    rt::ExitProc = nullptr;
    rt::ErrorAddrSet = false;
    InstallNoPortDriver();
    CrtTextMode(kCrtCO80);
    TextAttr = 0x07;
    AnsiReset();
    ClearKeys();
  }

  static void ClearKeys() {
    machine::BiosDropPendingKeys();
    machine::PokeW(machine::kBdaKbdHead, machine::PeekW(machine::kBdaKbdTail));
  }
  // A local keystroke: an ordinary character, or (0, scan) for an extended key.
  static void PressKey(uint8_t ch, uint8_t scan = 0, uint8_t shift = 0) {
    machine::BiosPushKey(ch, scan, shift);
  }
  static std::string Row(int y) {  // 1-based screen row as text
    std::string s;
    for (int x = 0; x < 80; ++x) s.push_back(char(machine::Screen().Get(x, y - 1).ch));
    return s;
  }
  static uint8_t AttrAt(int x, int y) { return machine::Screen().Get(x - 1, y - 1).attr; }

  // Runs f, which must end the program; returns the exit code.
  template <class F>
  static int ExitCodeOf(F f) {
    try {
      f();
    } catch (const HaltCalled& h) {
      return h.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
};

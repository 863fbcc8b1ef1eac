// The comm tests' machine: up once, headless and silent, with the no-port set installed
// before each test and the virtual clock set where a test needs a time of day.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "comm/port.h"
#include "machine/clock.h"
#include "edge/power_on.h"

class CommTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    machine::MachineInit();
  }
  void SetUp() override { InstallNoPortDriver(); }
  static void At(int h, int m, int s) {
    machine::LocalDateTime t;
    t.hour = h;
    t.minute = m;
    t.second = s;
    machine::UseVirtualClock(t);
  }
};

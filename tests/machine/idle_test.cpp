// The idle wait takes hardware interrupts even when it is entered with the flag clear,
// as the waits behind a software interrupt (time-slice release, BIOS and FOSSIL waits) do.
#include "machine/idle.h"

#include <gtest/gtest.h>

#include "machine/cpu.h"

namespace {

// One interrupt request on vector 0x0C until it is acknowledged.
struct OneShotController : machine::InterruptController {
  bool requested = false;
  bool Pending() const override { return requested; }
  int Acknowledge() override {
    if (!requested) return -1;
    requested = false;
    return 0x0C;
  }
};

OneShotController g_pic;
int g_taken = 0;
bool g_flag_inside_handler = true;

void Hardware(machine::Regs&) {
  ++g_taken;
  g_flag_inside_handler = machine::InterruptsEnabled();
}

bool g_flag_after_idle = true;
void ReleaseSlice(machine::Regs&) {
  machine::MachineIdle(0);
  g_flag_after_idle = machine::InterruptsEnabled();
}

class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_0c_ = machine::GetIntVec(0x0C);
    saved_15_ = machine::GetIntVec(0x15);
    machine::SetIntVec(0x0C, Hardware);
    machine::SetIntVec(0x15, ReleaseSlice);
    machine::AttachInterruptController(&g_pic);
    g_pic.requested = false;
    g_taken = 0;
  }
  void TearDown() override {
    machine::AttachInterruptController(nullptr);
    machine::SetIntVec(0x0C, saved_0c_);
    machine::SetIntVec(0x15, saved_15_);
    machine::Sti();
  }
  machine::IntHandler saved_0c_ = nullptr, saved_15_ = nullptr;
};

TEST_F(IdleTest, WaitInsideSoftwareInterruptTakesTheRequestAndKeepsTheFlag) {
  machine::Sti();
  g_pic.requested = true;
  g_flag_after_idle = true;
  machine::Regs r;
  r.ax = 0x1000;
  // Intr clears the flag for the handler, whose wait must still let the request in.
  machine::Intr(0x15, r);
  EXPECT_EQ(1, g_taken);
  EXPECT_FALSE(g_flag_inside_handler);  // hardware handlers run with the flag clear
  EXPECT_FALSE(g_flag_after_idle);      // the INT's cleared flag is back after the wait
  EXPECT_TRUE(machine::InterruptsEnabled());
}

TEST_F(IdleTest, ForegroundPassWithFlagClearTakesRequestAndLeavesFlagClear) {
  machine::Cli();
  g_pic.requested = true;
  machine::DeliverInterrupts();
  EXPECT_EQ(0, g_taken);  // an ordinary safe point honours the cleared flag
  machine::MachineIdle(0);
  EXPECT_EQ(1, g_taken);
  EXPECT_FALSE(machine::InterruptsEnabled());
}

}  // namespace

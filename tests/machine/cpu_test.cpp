// The processor's delivery rule: a hardware request waits while the interrupt flag is
// clear and is taken at the next safe point with the flag set; handlers run with the flag
// clear and never nest; INT n clears the flag for its handler and restores it.
#include "machine/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint8_t kVec = 0x0B;
constexpr uint8_t kSoft = 0x60;

// Counts requests on one vector until each is acknowledged.
struct CountingController : machine::InterruptController {
  int requests = 0;
  bool Pending() const override { return requests > 0; }
  int Acknowledge() override {
    if (requests == 0) return -1;
    --requests;
    return kVec;
  }
};

CountingController g_pic;
int g_taken = 0, g_depth = 0, g_max_depth = 0;
bool g_flag_inside = true;
bool g_raise_again = false;

void Hardware(machine::Regs&) {
  ++g_taken;
  g_max_depth = std::max(g_max_depth, ++g_depth);
  g_flag_inside = machine::InterruptsEnabled();
  if (g_raise_again) {
    g_raise_again = false;
    ++g_pic.requests;              // the device asks again while it is being served
    machine::DeliverInterrupts();  // the handler's own port I/O is a safe point
  }
  --g_depth;
}

void Software(machine::Regs& r) {
  g_flag_inside = machine::InterruptsEnabled();
  r.ax = uint16_t(r.ax + 1);
}

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = machine::GetIntVec(kVec);
    machine::SetIntVec(kVec, Hardware);
    machine::AttachInterruptController(&g_pic);
    g_pic.requests = 0;
    g_taken = g_depth = g_max_depth = 0;
    g_raise_again = false;
  }
  void TearDown() override {
    machine::AttachInterruptController(nullptr);
    machine::SetIntVec(kVec, saved_);
    machine::Sti();
  }
  machine::IntHandler saved_ = nullptr;
};

TEST_F(CpuTest, RequestWaitsForTheFlagAndIsTakenAtSti) {
  machine::Cli();
  g_pic.requests = 1;
  machine::DeliverInterrupts();
  EXPECT_EQ(g_taken, 0) << "a cleared flag holds the request";
  machine::Sti();
  EXPECT_EQ(g_taken, 1);
  EXPECT_FALSE(g_flag_inside);
  EXPECT_TRUE(machine::InterruptsEnabled()) << "the return restores the flag";
  machine::DeliverInterrupts();
  EXPECT_EQ(g_taken, 1) << "taken once";
}

TEST_F(CpuTest, HandlersNeverNest) {
  g_pic.requests = 1;
  g_raise_again = true;
  machine::DeliverInterrupts();
  EXPECT_EQ(g_taken, 2) << "the second request is taken after the first handler returns";
  EXPECT_EQ(g_max_depth, 1);
}

TEST_F(CpuTest, SoftwareInterruptClearsTheFlagForItsHandlerAndRestoresIt) {
  EXPECT_FALSE(machine::IntVecSet(kSoft));
  machine::Regs r;
  r.ax = 41;
  machine::Intr(kSoft, r);  // an unset vector answers and does nothing
  EXPECT_EQ(r.ax, 41);
  ASSERT_NE(machine::GetIntVec(kSoft), nullptr);

  machine::SetIntVec(kSoft, Software);
  EXPECT_TRUE(machine::IntVecSet(kSoft));
  for (bool flag : {true, false}) {
    if (flag)
      machine::Sti();
    else
      machine::Cli();
    g_flag_inside = true;
    machine::Intr(kSoft, r);
    EXPECT_FALSE(g_flag_inside) << flag;
    EXPECT_EQ(machine::InterruptsEnabled(), flag);
  }
  EXPECT_EQ(r.ax, 43);
  machine::SetIntVec(kSoft, nullptr);
  EXPECT_FALSE(machine::IntVecSet(kSoft));
}

}  // namespace

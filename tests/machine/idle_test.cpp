// The idle wait takes hardware interrupts even when it is entered with the flag clear,
// as the waits behind a software interrupt (time-slice release, BIOS and FOSSIL waits) do.
#include "machine/idle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "machine/clock.h"
#include "machine/cpu.h"

// Allocations are counted while a test asks for it: the idle wait must make none.
namespace {
bool g_count_allocs = false;
int g_allocs = 0;
}  // namespace
void* operator new(std::size_t n) {
  if (g_count_allocs) ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

// Hooks that remove themselves or another during a pass, and a source that comes
// readable: served as before, and the wait allocates nothing once they are registered.
int g_hook_a = 0, g_hook_b = 0, g_ready = 0;
void HookA(void*) {
  ++g_hook_a;
  machine::RemoveServiceHook(HookA, nullptr);
}
void HookB(void*) { ++g_hook_b; }
void OnReady(void* ctx, short) {
  ++g_ready;
  char b;
  if (read(*static_cast<int*>(ctx), &b, 1) != 1) ADD_FAILURE();
}

TEST_F(IdleTest, PassesServeHooksAndSourcesWithoutAllocating) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  machine::PollSource src;
  src.fd = p[0];
  src.events = POLLIN;
  src.on_ready = OnReady;
  src.ctx = &p[0];
  machine::AddPollSource(&src);
  machine::AddServiceHook(HookA, nullptr);
  machine::AddServiceHook(HookB, nullptr);
  g_hook_a = g_hook_b = g_ready = 0;

  g_allocs = 0;
  g_count_allocs = true;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(1, write(p[1], "x", 1));
    machine::MachineIdle(50);
  }
  machine::MachineIdle(0);
  g_count_allocs = false;
  EXPECT_EQ(0, g_allocs);
  EXPECT_EQ(3, g_ready);
  EXPECT_EQ(1, g_hook_a);  // it removed itself on its first call
  EXPECT_GE(g_hook_b, 4);

  machine::RemoveServiceHook(HookB, nullptr);
  machine::RemovePollSource(&src);
  machine::MachineIdle(0);
  EXPECT_EQ(3, g_ready);
  close(p[0]);
  close(p[1]);
}

// A device's own deadline ends a long wait early; it holds for that one wait only.
TEST_F(IdleTest, WakeByEndsTheNextWaitEarly) {
  using Clock = std::chrono::steady_clock;
  int p[2];
  ASSERT_EQ(0, pipe(p));
  machine::PollSource src;  // something to wait on that never comes
  src.fd = p[0];
  src.events = POLLIN;
  machine::AddPollSource(&src);
  auto t0 = Clock::now();
  machine::MachineWakeBy(machine::MonoMs() + 5);
  machine::MachineIdle(3000);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  t0 = Clock::now();
  machine::MachineIdle(200);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
  machine::RemovePollSource(&src);
  close(p[0]);
  close(p[1]);
}

// A deadline outlives the waits of zero a program makes in the middle of its pass, ends
// the first wait that may sleep exactly there, and is then spent; a wait without a bound
// of its own and no deadline moves the virtual clock by a slice.
TEST_F(IdleTest, DeadlineSurvivesWaitsOfZeroAndEndsTheNextSleep) {
  machine::UseVirtualClock(machine::LocalDateTime{});
  int64_t t0 = machine::MonoMs();
  machine::MachineWakeBy(t0 + 30);
  for (int i = 0; i < 3; ++i) machine::MachineIdle(0);
  EXPECT_EQ(machine::MonoMs(), t0);
  machine::MachineIdle(machine::kUntilEvent);
  EXPECT_EQ(machine::MonoMs(), t0 + 30);
  machine::MachineIdle(machine::kUntilEvent);
  EXPECT_EQ(machine::MonoMs(), t0 + 30 + machine::kVirtualSliceMs);
  machine::UseRealClock();
}

}  // namespace

// Tick timers and delays on the virtual clock: tick and second conversions, a timer that
// runs across midnight, delays that follow the clock.
#include "comm/timers.h"

#include "comm_fixture.h"
#include "machine/idle.h"

namespace {

class TimersTest : public CommTest {};

TEST_F(TimersTest, TickConversions) {
  EXPECT_EQ(TicksToSecs(0), 0);
  EXPECT_EQ(TicksToSecs(18), 1);
  EXPECT_EQ(SecsToTicks(60), 1092);
  EXPECT_EQ(SecsToTicks(10), 182);
}

TEST_F(TimersTest, TimerAcrossMidnight) {
  At(23, 59, 57);  // a few ticks before midnight
  TickTimer t;
  StartTimer(t, 100);
  int32_t start = t.start;
  EXPECT_FALSE(TimerExpired(t));
  machine::AdvanceVirtualClock(4000);  // past midnight, about 73 ticks
  EXPECT_LT(CurrentTicks(), start);
  EXPECT_FALSE(TimerExpired(t)) << "expired at the wrap";
  EXPECT_EQ(ElapsedTicks(t), int32_t(kTicksPerDay - start + CurrentTicks()));
  machine::AdvanceVirtualClock(2000);
  EXPECT_TRUE(TimerExpired(t));
  TickTimer big;
  StartTimer(big, 2000000);
  EXPECT_EQ(big.expiry - big.start, kTicksPerDay);
  TickTimer due;
  StartTimer(due, 0);
  machine::AdvanceVirtualClock(60);
  EXPECT_TRUE(TimerExpired(due));
}

// A wait with no bound of its own ends at the tick where the timer's answer changes: the
// next whole second, the first tick past the expiry, not a slice later.
TEST_F(TimersTest, WaitsEndWhereTheTimersAnswerChanges) {
  At(12, 0, 0);
  TickTimer t;
  StartTimer(t, 1000);
  for (int secs = 1; secs <= 3; ++secs) {
    while (ElapsedSecs(t) < secs) machine::MachineIdle(machine::kUntilEvent);
    int32_t ticks = ElapsedTicks(t);
    EXPECT_EQ(TicksToSecs(ticks), secs);
    EXPECT_EQ(TicksToSecs(ticks - 1), secs - 1) << "the wait went past second " << secs;
  }
  TickTimer e;
  StartTimer(e, 5);
  while (!TimerExpired(e)) machine::MachineIdle(machine::kUntilEvent);
  EXPECT_EQ(ElapsedTicks(e), 6);
}

TEST_F(TimersTest, DelaysFollowTheClock) {
  At(12, 0, 0);
  int64_t t0 = machine::MonoMs();
  DelayMs(0);
  DelayTicks(0);
  EXPECT_EQ(machine::MonoMs(), t0);
  DelayMs(250);
  EXPECT_GE(machine::MonoMs() - t0, 250);
  EXPECT_LT(machine::MonoMs() - t0, 300);
}
}  // namespace

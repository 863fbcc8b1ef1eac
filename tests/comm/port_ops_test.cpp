// The no-port set, the option bits, the timers across midnight, the small helpers and the
// modem record's hang-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "comm/helpers.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "machine/clock.h"
#include "machine/machine.h"

namespace {

class CommTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The environment is set before MachineInit, so the machine starts without a real console or
    // speaker.
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    machine::MachineInit();
  }
  // Runs before each test, so an operation that one test replaces in PortOps does not reach the
  // next.
  void SetUp() override { InstallNoPortDriver(); }
  // Puts the machine on a virtual clock at the given time of day; the date keeps its defaults.
  static void At(int h, int m, int s) {
    machine::LocalDateTime t;
    t.hour = h;
    t.minute = m;
    t.second = s;
    machine::UseVirtualClock(t);
  }
};

TEST_F(CommTest, NoPortSetReportsNoDriverEverywhere) {
  PortRec rec;
  PortRec* p = &rec;
  // Cleared before each call, so the code checked afterwards must come from that call.
  PortStatus = 0;
  EXPECT_FALSE(CharReady(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  PortStatus = 0;
  EXPECT_FALSE(TransmitReady(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  PortStatus = 0;
  EXPECT_FALSE(CarrierDetected(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  // Starting from 7 shows that the call really writes the zeros; the values are unsigned, so the
  // sum is 0 only if all four are.
  uint16_t a = 7, b = 7, c = 7, d = 7;
  PortOps.GetBufferStatus(p, a, b, c, d);
  EXPECT_EQ(a + b + c + d, 0);
  PortRec* none = nullptr;
  OpenPort(none, 0, 5000, 5000);
  EXPECT_EQ(PortStatus, kPortNoDriver);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CommTest, OptionBitsKeepTheProtectedBit) {
  PortRec rec;
  rec.options = 0x0077;
  SetPortOptions(&rec, 0x1000);
  EXPECT_EQ(rec.options, 0x0077);
  rec.options |= 0x1000;
  // Asks for every bit to be cleared, yet 0x1000 must survive while 0x0077 goes.
  ClearPortOptions(&rec, 0xFFFF);
  EXPECT_EQ(rec.options, 0x1000);
  SetPortOptions(&rec, 0xA000);
  EXPECT_TRUE(PortOptionsSet(&rec, 0xA000));
  // Bit 0x0020 was cleared above, so the test must demand all the bits asked for, not just some.
  EXPECT_FALSE(PortOptionsSet(&rec, 0xA020));
}

TEST_F(CommTest, TickConversions) {
  EXPECT_EQ(TicksToSecs(0), 0);
  EXPECT_EQ(TicksToSecs(18), 1);
  // At about 18.2 ticks a second, 60 seconds make 1092 ticks.
  EXPECT_EQ(SecsToTicks(60), 1092);
  EXPECT_EQ(SecsToTicks(10), 182);
}

TEST_F(CommTest, TimerAcrossMidnight) {
  At(23, 59, 57);  // a few ticks before midnight
  TickTimer t;
  StartTimer(t, 100);
  int32_t start = t.start;
  EXPECT_FALSE(TimerExpired(t));
  // Three seconds reach midnight and one more passes it, so the tick count has restarted below the
  // timer's start.
  machine::AdvanceVirtualClock(4000);  // past midnight, about 73 ticks
  EXPECT_LT(CurrentTicks(), start);
  EXPECT_FALSE(TimerExpired(t)) << "expired at the wrap";
  EXPECT_EQ(ElapsedTicks(t), int32_t(kTicksPerDay - start + CurrentTicks()));
  // Six seconds in all are about 109 ticks, past the 100 asked for.
  machine::AdvanceVirtualClock(2000);
  EXPECT_TRUE(TimerExpired(t));
  TickTimer big;
  // A request longer than a day is cut to one day's ticks.
  StartTimer(big, 2000000);
  EXPECT_EQ(big.expiry - big.start, kTicksPerDay);
  TickTimer due;
  StartTimer(due, 0);
  // 60 ms is just over one tick of about 55 ms, enough for a timer of zero to run out.
  machine::AdvanceVirtualClock(60);
  EXPECT_TRUE(TimerExpired(due));
}

TEST_F(CommTest, DelaysFollowTheClock) {
  At(12, 0, 0);
  int64_t t0 = machine::MonoMs();
  DelayMs(0);
  DelayTicks(0);
  EXPECT_EQ(machine::MonoMs(), t0);
  DelayMs(250);
  EXPECT_GE(machine::MonoMs() - t0, 250);
  // Allows an overshoot of less than 50 ms, which is under one tick.
  EXPECT_LT(machine::MonoMs() - t0, 300);
}

TEST_F(CommTest, HelpersHexAllocRange) {
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexWord(0xBEEF), "BEEF");
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  void* p = nullptr;
  FreeBlock(p, 10);  // null: nothing
  std::vector<void*> blocks;
  // Ends only when a request fails. The limit of 11 blocks below stands for 660,000 bytes, just
  // over the 640 KB of conventional memory.
  void* q = nullptr;
  while (AllocBlock(q, 60000)) blocks.push_back(q);
  EXPECT_EQ(q, nullptr) << "memory requests that cannot be met give null";
  EXPECT_LE(blocks.size(), 11u);
  // Taken by reference because FreeBlock also sets the caller's pointer to null.
  for (void*& b : blocks) FreeBlock(b, 60000);
  // Succeeds only if the freed memory can be used again.
  EXPECT_TRUE(AllocBlock(q, 60000));
  FreeBlock(q, 60000);
  EXPECT_EQ(q, nullptr);
}

// One change of the modem lines, with the clock time at which it was made.
struct LineEvent {
  int64_t ms;
  bool dtr;
};
std::vector<LineEvent> g_events;

TEST_F(CommTest, HangUpDropsDtrForEightTicks) {
  At(12, 0, 0);
  // Stands in for the driver: it keeps DTR in bit 0 and RTS in bit 1 of modemControl and records
  // when each call came.
  PortOps.SetModemLines = [](PortRec* p, bool dtr, bool rts) {
    p->modemControl = uint8_t((dtr ? 1 : 0) | (rts ? 2 : 0));
    g_events.push_back({machine::MonoMs(), dtr});
  };
  PortRec rec;
  rec.modemControl = 3;
  ModemRec* m = nullptr;
  CreateModem(m, &rec);
  ASSERT_NE(m, nullptr);
  m->connectBaud = 14400;
  // Discards anything recorded during set-up, so that only the calls made by HangUp are counted.
  g_events.clear();
  HangUp(m);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_FALSE(g_events[0].dtr);
  EXPECT_TRUE(g_events[1].dtr);
  int64_t low = g_events[1].ms - g_events[0].ms;
  // Eight ticks of about 55 ms are 440 ms; one tick either way is accepted, since the wait can
  // begin in the middle of a tick.
  EXPECT_GE(low, 7 * 55);
  EXPECT_LE(low, 9 * 55 + 10);
  EXPECT_EQ(rec.modemControl & 2, 2) << "RTS kept";
  EXPECT_EQ(m->connectBaud, 0);
  DisposeModem(m);
  // Both calls must accept a null modem and simply return.
  DisposeModem(nullptr);
  HangUp(nullptr);
}
}  // namespace

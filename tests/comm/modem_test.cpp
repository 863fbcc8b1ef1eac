// The modem record's hang-up: DTR low for eight ticks, RTS kept, the rate forgotten.
#include "comm/modem.h"

#include <vector>

#include "comm_fixture.h"

namespace {

class ModemTest : public CommTest {};

struct LineEvent {
  int64_t ms;
  bool dtr;
};
std::vector<LineEvent> g_events;

TEST_F(ModemTest, HangUpDropsDtrForEightTicks) {
  At(12, 0, 0);
  // DTR is bit 0 and RTS bit 1, so the starting value 3 has both up.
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
  // Drops any line change made while creating the record, so both events counted are HangUp's.
  g_events.clear();
  HangUp(m);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_FALSE(g_events[0].dtr);
  EXPECT_TRUE(g_events[1].dtr);
  int64_t low = g_events[1].ms - g_events[0].ms;
  // Eight ticks of about 55 ms make 440; 385 to 505 allows for a wait that starts partway through
  // a tick.
  EXPECT_GE(low, 7 * 55);
  EXPECT_LE(low, 9 * 55 + 10);
  EXPECT_EQ(rec.modemControl & 2, 2) << "RTS kept";
  EXPECT_EQ(m->connectBaud, 0);
  DisposeModem(m);
  DisposeModem(nullptr);
  HangUp(nullptr);
}
}  // namespace

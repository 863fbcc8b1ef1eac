// The port layer's own operations: the no-port set and the option bits.
#include "comm/port.h"

#include "comm_fixture.h"

namespace {

class PortTest : public CommTest {};

TEST_F(PortTest, NoPortSetReportsNoDriverEverywhere) {
  PortRec rec;
  PortRec* p = &rec;
  // Reset so an earlier code cannot pass the next check.
  PortStatus = 0;
  EXPECT_FALSE(CharReady(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  PortStatus = 0;
  EXPECT_FALSE(TransmitReady(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  PortStatus = 0;
  EXPECT_FALSE(CarrierDetected(p));
  EXPECT_EQ(PortStatus, kPortNoDriver);
  // Nonzero at first, so a zero sum proves all four were written.
  uint16_t a = 7, b = 7, c = 7, d = 7;
  PortOps.GetBufferStatus(p, a, b, c, d);
  EXPECT_EQ(a + b + c + d, 0);
  PortRec* none = nullptr;
  OpenPort(none, 0, 5000, 5000);
  EXPECT_EQ(PortStatus, kPortNoDriver);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PortTest, OptionBitsKeepTheProtectedBit) {
  PortRec rec;
  rec.options = 0x0077;
  SetPortOptions(&rec, 0x1000);
  EXPECT_EQ(rec.options, 0x0077);
  // Written directly because SetPortOptions has just refused this bit; clearing with 0xFFFF then
  // removes 0x0077 but not 0x1000.
  rec.options |= 0x1000;
  ClearPortOptions(&rec, 0xFFFF);
  EXPECT_EQ(rec.options, 0x1000);
  SetPortOptions(&rec, 0xA000);
  EXPECT_TRUE(PortOptionsSet(&rec, 0xA000));
  // The record now holds 0xB000; 0x0020 is missing, and one absent bit fails the whole mask.
  EXPECT_FALSE(PortOptionsSet(&rec, 0xA020));
}

}  // namespace

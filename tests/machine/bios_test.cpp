// The BIOS data area as programs read it: the tick count at 0040:006C follows the clock
// with its midnight flag, and keystrokes pass through the type-ahead ring's head and tail
// pointers with the Shift flags they were typed with.
#include "machine/bios.h"

#include <gtest/gtest.h>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/memory.h"

namespace {

using machine::Regs;

Regs Int(uint8_t vector, uint16_t ax) {
  Regs r;
  r.ax = ax;
  machine::Intr(vector, r);
  return r;
}

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::LocalDateTime t;
    t.hour = 12;
    machine::UseVirtualClock(t);
    machine::BiosDropPendingKeys();
    machine::BiosInit();
  }
  void TearDown() override {
    machine::BiosDropPendingKeys();
    machine::BiosInit();
    machine::UseRealClock();
  }
};

TEST_F(BiosTest, TickCountFollowsTheClockAndFlagsMidnightOnce) {
  // Noon is half of the 1573040 ticks of a day.
  EXPECT_EQ(machine::PeekD(machine::kBdaTicks), 786520u);
  machine::AdvanceVirtualClock(10 * 1000);
  Regs r = Int(machine::kIntTime, 0x0000);
  uint32_t ticks = (uint32_t(r.cx) << 16) | r.dx;
  EXPECT_EQ(ticks, 786520u + 182u);  // 18.2 a second
  EXPECT_EQ(machine::PeekD(machine::kBdaTicks), ticks);
  EXPECT_EQ(r.al, 0);

  machine::AdvanceVirtualClock(12 * 3600 * 1000);  // ten seconds past midnight
  r = Int(machine::kIntTime, 0x0000);
  EXPECT_EQ((uint32_t(r.cx) << 16) | r.dx, 182u);
  EXPECT_EQ(r.al, 1);
  r = Int(machine::kIntTime, 0x0000);
  EXPECT_EQ(r.al, 0) << "the midnight flag is reported once";
}

TEST_F(BiosTest, KeysPassThroughTheRingAndItsPointersWrap) {
  // Start near the end of the 16-word buffer so that the pointers wrap.
  machine::PokeW(machine::kBdaKbdHead, 0x3C);
  machine::PokeW(machine::kBdaKbdTail, 0x3C);
  Regs r = Int(machine::kIntKeyboard, 0x0100);
  EXPECT_TRUE(r.flags & machine::kFlagZero) << "empty ring";

  const uint16_t keys[] = {0x1E61, 0x4800, 0x1C0D};  // 'a', Up, Enter
  for (uint16_t k : keys) ASSERT_TRUE(machine::BiosPushKey(uint8_t(k), uint8_t(k >> 8)));
  uint16_t expect_head[] = {0x1E, 0x20, 0x22};
  for (int i = 0; i < 3; ++i) {
    r = Int(machine::kIntKeyboard, 0x0100);
    ASSERT_FALSE(r.flags & machine::kFlagZero) << i;
    EXPECT_EQ(r.ax, keys[i]) << i;
    uint16_t head = machine::PeekW(machine::kBdaKbdHead);
    r = Int(machine::kIntKeyboard, 0x0100);
    EXPECT_EQ(r.ax, keys[i]) << "a peek leaves the key";
    EXPECT_EQ(machine::PeekW(machine::kBdaKbdHead), head);
    EXPECT_EQ(machine::PeekW(0x400 + head), keys[i]) << "the key sits where head points";
    r = Int(machine::kIntKeyboard, 0x0000);
    EXPECT_EQ(r.ax, keys[i]) << i;
    EXPECT_EQ(machine::PeekW(machine::kBdaKbdHead), expect_head[i]) << i;
  }
  r = Int(machine::kIntKeyboard, 0x0100);
  EXPECT_TRUE(r.flags & machine::kFlagZero);
  EXPECT_EQ(machine::PeekW(machine::kBdaKbdHead), machine::PeekW(machine::kBdaKbdTail));
}

TEST_F(BiosTest, ShiftFlagsShowWithTheKeyThatCarriedThem) {
  ASSERT_TRUE(machine::BiosPushKey(0, 0x48, 0x02));  // left Shift + Up
  ASSERT_TRUE(machine::BiosPushKey('a', 0x1E, 0));
  EXPECT_EQ(Int(machine::kIntKeyboard, 0x0200).al & 0x03, 0) << "not before it is read";
  EXPECT_EQ(Int(machine::kIntKeyboard, 0x0000).ax, 0x4800);
  EXPECT_EQ(Int(machine::kIntKeyboard, 0x0200).al & 0x03, 0x02);
  EXPECT_EQ(machine::PeekB(machine::kBdaShiftFlags) & 0x03, 0x02);
  EXPECT_EQ(Int(machine::kIntKeyboard, 0x0000).ax, 0x1E61);
  EXPECT_EQ(Int(machine::kIntKeyboard, 0x0200).al & 0x03, 0) << "released with the next key";
}

}  // namespace

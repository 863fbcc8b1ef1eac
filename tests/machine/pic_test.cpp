// The 8259 pair: edge latching, masks, priority against in-service lines, EOI and the
// IRQ 2 cascade, driven through the port bus.
#include "machine/pic.h"

#include <gtest/gtest.h>

#include "machine/io.h"

namespace {

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::IoRegister(0x20, 2, &pics_);
    machine::IoRegister(0xA0, 2, &pics_);
    machine::outb(0x21, 0x00);
    machine::outb(0xA1, 0x00);
  }
  void TearDown() override { machine::IoUnregister(&pics_); }
  machine::PicPair pics_;
};

TEST_F(PicTest, RisingEdgeLatchesAndMaskHoldsIt) {
  machine::outb(0x21, 0x10);  // IRQ 4 masked
  pics_.RaiseIrq(4);
  EXPECT_FALSE(pics_.Pending());
  EXPECT_EQ(0x10, machine::inb(0x20));  // IRR read back by default
  machine::outb(0x21, 0x00);
  ASSERT_TRUE(pics_.Pending());
  EXPECT_EQ(0x0C, pics_.Acknowledge());
  EXPECT_FALSE(pics_.Pending());
  // The line is still high: no new edge, no new request, even after EOI.
  machine::outb(0x20, 0x20);
  EXPECT_FALSE(pics_.Pending());
  pics_.LowerIrq(4);
  pics_.RaiseIrq(4);
  EXPECT_TRUE(pics_.Pending());
}

TEST_F(PicTest, InServiceLineBlocksEqualAndLowerUntilEoi) {
  pics_.RaiseIrq(3);
  EXPECT_EQ(0x0B, pics_.Acknowledge());
  pics_.RaiseIrq(4);
  EXPECT_FALSE(pics_.Pending());
  pics_.RaiseIrq(1);  // higher priority gets through
  EXPECT_EQ(0x09, pics_.Acknowledge());
  machine::outb(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(0x0A, machine::inb(0x20));
  machine::outb(0x20, 0x20);  // clears IRQ 1, the highest in service
  machine::outb(0x20, 0x20);  // then IRQ 3
  EXPECT_EQ(0x0C, pics_.Acknowledge());
}

TEST_F(PicTest, SlaveRequestsGoThroughTheCascade) {
  pics_.RaiseIrq(10);
  ASSERT_TRUE(pics_.Pending());
  EXPECT_EQ(0x72, pics_.Acknowledge());
  EXPECT_EQ(0x04, pics_.master().isr());
  EXPECT_EQ(0x04, pics_.slave().isr());
  pics_.LowerIrq(10);
  pics_.RaiseIrq(10);
  EXPECT_FALSE(pics_.Pending());   // master IRQ 2 is still in service
  machine::outb(0xA0, 0x20);
  EXPECT_FALSE(pics_.Pending());
  machine::outb(0x20, 0x20);
  EXPECT_TRUE(pics_.Pending());
  EXPECT_EQ(0x72, pics_.Acknowledge());
  // A masked cascade line stops the slave entirely.
  machine::outb(0xA0, 0x20);
  machine::outb(0x20, 0x20);
  machine::outb(0x21, 0x04);
  pics_.RaiseIrq(11);
  EXPECT_FALSE(pics_.Pending());
}

TEST_F(PicTest, SharedLineRisesOnceAndFallsWithTheLastDriver) {
  pics_.RaiseIrq(4);
  pics_.RaiseIrq(4);
  pics_.Acknowledge();
  machine::outb(0x20, 0x20);
  pics_.LowerIrq(4);
  pics_.RaiseIrq(4);  // still high through the other device: no edge
  EXPECT_FALSE(pics_.Pending());
}

TEST_F(PicTest, InitialisationSetsVectorBase) {
  machine::outb(0x20, 0x11);
  machine::outb(0x21, 0x50);
  machine::outb(0x21, 0x04);
  machine::outb(0x21, 0x01);
  machine::outb(0x21, 0x00);
  pics_.RaiseIrq(5);
  EXPECT_EQ(0x55, pics_.Acknowledge());
}

// The bus the controllers sit on: a release frees only the ports still claimed by the
// device released, so a later claim over part of its range stays in place.
TEST(PortBusTest, ReleaseLeavesOtherClaimsAlone) {
  struct Reg : machine::IoDevice {
    explicit Reg(uint8_t v) : value(v) {}
    uint8_t IoRead(uint16_t) override { return value; }
    void IoWrite(uint16_t, uint8_t v) override { value = v; }
    uint8_t value;
  };
  Reg a(0x11), b(0x22);
  machine::IoRegister(0x7F0, 8, &a);
  machine::IoRegister(0x7F4, 8, &b);  // takes over the upper half of a's range
  EXPECT_EQ(0x11, machine::inb(0x7F3));
  EXPECT_EQ(0x22, machine::inb(0x7F4));
  machine::IoUnregister(&a);
  EXPECT_EQ(0xFF, machine::inb(0x7F0));  // nobody: the floating bus
  EXPECT_EQ(0xFF, machine::inb(0x7F3));
  EXPECT_EQ(0x22, machine::inb(0x7F5));
  machine::outb(0x7FB, 0x33);
  EXPECT_EQ(0x33, b.value);
  machine::IoUnregister(&b);
  EXPECT_EQ(0xFF, machine::inb(0x7FB));
}

}  // namespace

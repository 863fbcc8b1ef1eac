// The video BIOS over the text screen: the EGA/VGA information call answers as a VGA
// would, and the 8x8 font gives 50 rows on 400 scan lines or 43 on 350.
#include "machine/video.h"

#include <gtest/gtest.h>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace {

using machine::Regs;

Regs Int10(uint16_t ax, uint8_t bl = 0, uint16_t cx = 0) {
  Regs r{};
  r.ax = ax;
  r.bl = bl;
  r.cx = cx;
  machine::Intr(machine::kIntVideo, r);
  return r;
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { machine::VideoInit(); }
  void TearDown() override { machine::VideoInit(); }
};

TEST_F(VideoTest, EgaInformationAndDisplayCombinationAnswerAsAVga) {
  // The kit's test: CX comes back changed only where an EGA or VGA BIOS answered.
  Regs r = Int10(0x1200, 0x10, 0xFFFF);
  EXPECT_NE(r.cx, 0xFFFF);
  EXPECT_EQ(r.bh, 0);  // colour
  EXPECT_LE(r.bl, 3);  // memory: 64 KB steps, at most 256 KB
  r = Int10(0x1A00);
  EXPECT_EQ(r.al, 0x1A);
  EXPECT_EQ(r.bl, 0x08);  // VGA with an analogue colour display
}

TEST_F(VideoTest, Font8x8GivesFiftyOrFortyThreeRowsAndModeSetGivesTwentyFive) {
  struct {
    int scan_select;  // AH=12h BL=30h AL: 1 = 350 lines, 2 = 400 lines; -1 none
    int rows;
  } cases[] = {{-1, 50}, {2, 50}, {1, 43}};
  for (const auto& c : cases) {
    machine::VideoInit();
    if (c.scan_select >= 0) {
      Regs r = Int10(uint16_t(0x1200 | c.scan_select), 0x30);
      EXPECT_EQ(r.al, 0x12);
    }
    Int10(0x0003);
    EXPECT_EQ(machine::Screen().Rows(), 25);
    Int10(0x1112, 0);
    machine::TextScreen& s = machine::Screen();
    EXPECT_EQ(s.Rows(), c.rows) << c.scan_select;
    EXPECT_EQ(s.FontHeight(), 8);
    EXPECT_EQ(s.Mode(), machine::kModeColor80 | machine::kModeFont8x8);
    EXPECT_EQ(machine::PeekB(0x484), c.rows - 1);  // rows - 1 in the BIOS data area
    Regs q = Int10(0x1130);
    EXPECT_EQ(q.cx, 8);
    EXPECT_EQ(q.dl, c.rows - 1);
    // The last row is usable and the next mode set is 25 rows again.
    s.SetCursor(0, c.rows - 1);
    EXPECT_EQ(s.CursorY(), c.rows - 1);
    Int10(0x0003);
    EXPECT_EQ(s.Rows(), 25);
    EXPECT_EQ(s.Mode(), machine::kModeColor80);
  }
}

TEST_F(VideoTest, TeletypeScrollsAtTheBottomOfATallScreen) {
  Int10(0x0003);
  Int10(0x1112, 0);
  machine::TextScreen& s = machine::Screen();
  s.SetCursor(0, 49);
  s.Put(0, 1, machine::Cell{'A', 0x1E});
  Int10(0x0E00 | '\n');
  EXPECT_EQ(s.CursorY(), 49);
  EXPECT_EQ(s.Get(0, 0).ch, 'A');
  EXPECT_EQ(s.Get(0, 0).attr, 0x1E);
}

}  // namespace

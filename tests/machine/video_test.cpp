// The video BIOS over the text screen: the EGA/VGA information call answers as a VGA
// would, and the 8x8 font gives 50 rows on 400 scan lines or 43 on 350.
#include "machine/video.h"

#include <gtest/gtest.h>

#include <string>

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
  s.Put(79, 49, machine::Cell{'Z', 0x2F});
  uint64_t counts[50];
  for (int y = 0; y < 50; ++y) counts[y] = s.RowChanges(y);
  Int10(0x0E00 | '\n');
  EXPECT_EQ(s.CursorY(), 49);
  EXPECT_EQ(s.Get(0, 0), (machine::Cell{'A', 0x1E}));
  EXPECT_EQ(s.Get(79, 48), (machine::Cell{'Z', 0x2F}));
  for (int x = 0; x < 80; ++x) ASSERT_EQ(s.Get(x, 49), (machine::Cell{' ', 0x07})) << x;
  // Every row moved: each renderer sees every row's count moved.
  for (int y = 0; y < 50; ++y) EXPECT_NE(s.RowChanges(y), counts[y]) << "row " << y;
}

// Scrolling moves only the rectangle and fills the freed lines with the attribute given.
// A narrow rectangle counts as changed exactly the rows whose cells changed; one of the
// whole width (the teletype's line feed, a full-width window) moves as one block and
// counts every row of it; rows outside are never counted.
TEST_F(VideoTest, ScrollingMovesTheRectangleAndCountsItsRows) {
  machine::TextScreen& s = machine::Screen();
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) s.Put(x, y, machine::Cell{uint8_t('A' + y), uint8_t(x)});
  // Rows 10 and 11 are alike inside the narrow rectangle, so row 10 does not change going up.
  for (int x = 5; x <= 9; ++x) s.Put(x, 10, s.Get(x, 11));
  struct Step {
    bool up;
    int n;
    int x1, x2;
  };
  for (Step st : {Step{true, 1, 5, 9}, Step{false, 1, 5, 9}, Step{true, 3, 5, 9},
                  Step{true, 0, 5, 9}, Step{true, 1, 0, 79}, Step{false, 2, 0, 79},
                  Step{true, 5, 0, 79}, Step{false, 9, 0, 79}}) {
    SCOPED_TRACE(std::string(st.up ? "up " : "down ") + std::to_string(st.n) + " columns " +
                 std::to_string(st.x1) + "-" + std::to_string(st.x2));
    machine::Cell before[25][80];
    uint64_t counts[25];
    for (int y = 0; y < 25; ++y) {
      counts[y] = s.RowChanges(y);
      for (int x = 0; x < 80; ++x) before[y][x] = s.Get(x, y);
    }
    if (st.up)
      s.ScrollUp(st.x1, 8, st.x2, 12, st.n, 0x4F);
    else
      s.ScrollDown(st.x1, 8, st.x2, 12, st.n, 0x4F);
    const bool whole_width = st.x1 == 0 && st.x2 == 79;
    int n = st.n == 0 || st.n > 5 ? 5 : st.n;
    for (int y = 0; y < 25; ++y) {
      bool rowChanged = false;
      for (int x = 0; x < 80; ++x) {
        machine::Cell want = before[y][x];
        if (x >= st.x1 && x <= st.x2 && y >= 8 && y <= 12) {
          int from = st.up ? y + n : y - n;
          want = (from >= 8 && from <= 12) ? before[from][x] : machine::Cell{' ', 0x4F};
        }
        EXPECT_EQ(s.Get(x, y), want) << x << "," << y;
        rowChanged |= !(want == before[y][x]);
      }
      bool counted = whole_width ? (y >= 8 && y <= 12) : rowChanged;
      EXPECT_EQ(s.RowChanges(y) != counts[y], counted) << "row " << y;
    }
  }
}

// Blanking a span (the erase to the end of a line) counts its row as changed only when a
// cell in the span changes, down to an attribute alone; the rest of the row stays.
TEST_F(VideoTest, BlankingASpanCountsTheRowOnlyWhenACellChanges) {
  machine::TextScreen& s = machine::Screen();
  for (int x = 0; x < 80; ++x) s.Put(x, 3, machine::Cell{' ', 0x1F});
  s.Put(70, 3, machine::Cell{'x', 0x1F});
  struct Step {
    int x1, x2;
    uint8_t attr;
    bool changed;
  };
  for (Step st : {Step{0, 69, 0x1F, false}, Step{40, 120, 0x1F, true}, Step{40, 79, 0x1F, false},
                  Step{79, 79, 0x2F, true}}) {
    SCOPED_TRACE(std::to_string(st.x1) + ".." + std::to_string(st.x2));
    const uint64_t c2 = s.RowChanges(2), c3 = s.RowChanges(3), c4 = s.RowChanges(4);
    s.Blank(3, st.x1, st.x2, st.attr);
    EXPECT_EQ(s.RowChanges(3) != c3, st.changed);
    EXPECT_TRUE(s.RowChanges(2) == c2 && s.RowChanges(4) == c4);
    EXPECT_EQ(s.Get(std::min(st.x2, 79), 3), (machine::Cell{' ', st.attr}));
  }
  EXPECT_EQ(s.Get(70, 3), (machine::Cell{' ', 0x1F}));
  EXPECT_EQ(s.Get(78, 3), (machine::Cell{' ', 0x1F}));
}

}  // namespace

// Colour sequences for PC attributes, and the BIOS cursor, cursor shape and Shift helpers.
#include "textutil/ansi_color.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/memory.h"
#include "machine/video.h"
#include "platform/crt.h"
#include "platform/runtime.h"

namespace {

// Compares colour strings and cursor effects with fixed tables. The colour tests only look at
// returned strings and need no screen. The LocalVideoTest cases start a headless runtime once,
// call a helper, then read the outcome from machine::Screen() and the CursorShape global, which
// SetUp puts back to the underline before each test.
struct FgRow {
  uint8_t attr;
  const char* seq;
};

// Bit 7 gives 5, bit 3 gives 1, and the low three bits pick the colour; a leading 0 appears only
// without blink. Attribute 140 is 0x8C: blink, bright and PC colour 4, hence 5;1;31.
TEST(AnsiFgSeq, SequencesForEveryKindOfColour) {
  const FgRow rows[] = {
      {0, "\x1b[0;30"},     {1, "\x1b[0;34"},     {2, "\x1b[0;32"},    {3, "\x1b[0;36"},
      {4, "\x1b[0;31"},     {5, "\x1b[0;35"},     {6, "\x1b[0;33"},    {7, "\x1b[0;37"},
      {8, "\x1b[0;1;30"},   {9, "\x1b[0;1;34"},   {11, "\x1b[0;1;36"}, {14, "\x1b[0;1;33"},
      {15, "\x1b[0;1;37"},  {128, "\x1b[5;30"},   {135, "\x1b[5;37"},  {140, "\x1b[5;1;31"},
      {143, "\x1b[5;1;37"},
  };
  for (const FgRow& r : rows) EXPECT_EQ(AnsiFgSeq(r.attr), r.seq) << "attr " << int(r.attr);
}

TEST(AnsiBgSeq, NewSequenceOrContinuation) {
  const char* fresh[8] = {"\x1b[40", "\x1b[44", "\x1b[42", "\x1b[46",
                          "\x1b[41", "\x1b[45", "\x1b[43", "\x1b[47"};
  const char* cont[8] = {";40", ";44", ";42", ";46", ";41", ";45", ";43", ";47"};
  for (uint8_t c = 0; c < 8; ++c) {
    EXPECT_EQ(AnsiBgSeq(c, false), fresh[c]) << int(c);
    EXPECT_EQ(AnsiBgSeq(c, true), cont[c]) << int(c);
  }
  // Neither function adds the final m, so a background can be joined on before the caller closes
  // the sequence.
  EXPECT_EQ(AnsiFgSeq(15) + AnsiBgSeq(1, true) + "m", "\x1b[0;1;37;44m");
}

class LocalVideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    rt::RuntimeInit();
  }
  void SetUp() override {
    CrtTextMode(kCrtCO80);
    CursorShape = 'U';
    machine::Screen().SetCursorShape(6, 7);
  }
  void TearDown() override {
    CursorShape = 'U';
    machine::PokeB(machine::kBdaShiftFlags, 0);
    CrtWindow(1, 1, 80, 25);
  }
  static void ExpectShape(uint8_t start, uint8_t end) {
    EXPECT_EQ(machine::Screen().CursorStart(), start);
    EXPECT_EQ(machine::Screen().CursorEnd(), end);
  }
};

TEST_F(LocalVideoTest, ShapesSetScanLinesAndRememberTheLastVisibleOne) {
  struct Row {
    char shape;
    uint8_t start, end;
    char stored;
  } rows[] = {
      {'B', 0, 7, 'B'}, {'b', 0, 7, 'b'}, {'U', 6, 7, 'U'},  {'u', 6, 7, 'u'},
      {'H', 4, 7, 'H'}, {'h', 4, 7, 'h'}, {'N', 0x20, 0, 'U'}, {'n', 0x20, 0, 'U'},
  };
  for (const Row& r : rows) {
    // Each row must start from the underline: N and n leave CursorShape alone, so without this
    // they would find the h of the row before instead of U.
    SetUp();
    SetCursorShape(r.shape);
    ExpectShape(r.start, r.end);
    EXPECT_EQ(CursorShape, r.stored) << r.shape;
  }
}

TEST_F(LocalVideoTest, UnknownShapeChangesNothing) {
  SetCursorShape('H');
  SetCursorShape('X');
  ExpectShape(4, 7);
  EXPECT_EQ(CursorShape, 'H');
}

TEST_F(LocalVideoTest, RestoreBringsBackTheLastVisibleShape) {
  HideCursor();
  EXPECT_TRUE(machine::Screen().CursorHidden());
  RestoreCursor();
  ExpectShape(6, 7);  // underline when none was ever chosen

  SetCursorShape('b');
  HideCursor();
  ExpectShape(0x20, 0);
  EXPECT_EQ(CursorShape, 'b');
  RestoreCursor();
  ExpectShape(0, 7);
}

// BiosGotoXY takes 1-based screen positions while Screen() counts from 0, so (1, 25) reads back as
// (0, 24) although the window ends at row 23.
TEST_F(LocalVideoTest, BiosGotoXYReachesRowsOutsideTheWindow) {
  CrtWindow(1, 1, 80, 23);
  BiosGotoXY(1, 25);
  EXPECT_EQ(machine::Screen().CursorX(), 0);
  EXPECT_EQ(machine::Screen().CursorY(), 24);
  BiosGotoXY(80, 24);
  EXPECT_EQ(machine::Screen().CursorX(), 79);
  EXPECT_EQ(machine::Screen().CursorY(), 23);
}

TEST_F(LocalVideoTest, ShiftKeyDownReadsBothShiftBits) {
  // Only bits 0 and 1 count: 0xFC sets the other six and reads as up, while 0x0D has bit 0 among
  // others and reads as down.
  const struct {
    uint8_t flags;
    bool down;
  } rows[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x03, true}, {0x04, false},
              {0x08, false}, {0xFC, false}, {0x0D, true}};
  for (const auto& r : rows) {
    machine::PokeB(machine::kBdaShiftFlags, r.flags);
    EXPECT_EQ(ShiftKeyDown(), r.down) << int(r.flags);
  }
}

}  // namespace

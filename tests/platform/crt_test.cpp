// The local console services: window-relative cursor, control characters and scrolling
// inside the window, clearing in the current attribute, colour bits, text modes, the
// two-step extended key and the break check.
#include "platform/crt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "machine/bios.h"
#include "edge/signals.h"
#include "machine/video.h"
#include "platform/runtime.h"

namespace {

// Thrown by the halt hook in the break test, so that a halt unwinds back into the test with its
// exit code instead of ending the test process.
struct Ended {
  int code;
};

// Takes 1-based screen coordinates, as CrtWindow does; the screen itself counts from 0. Positions
// are never window-relative, so cells outside the window can be checked too.
machine::Cell At(int x, int y) { return machine::Screen().Get(x - 1, y - 1); }
std::string Row(int y, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s.push_back(char(At(x, y).ch));
  return s;
}

class CrtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    rt::RuntimeInit();
  }
  // The text mode call also resets the window and the attribute, so each test starts with the
  // whole screen and 0x07 whatever the one before it set.
  void SetUp() override {
    CrtTextMode(kCrtCO80);
    machine::BiosDropPendingKeys();
  }
  // A break still pending would end the next output, and a hook left in place would throw Ended
  // where nothing catches it.
  void TearDown() override {
    machine::ClearBreak();
    rt::SetHaltHook(nullptr);
    CrtTextMode(kCrtCO80);
  }
};

TEST_F(CrtTest, CursorIsRelativeToTheWindowAndBadRequestsAreIgnored) {
  CrtWindow(11, 6, 30, 8);
  EXPECT_EQ(CrtWhereX(), 1);
  EXPECT_EQ(CrtWhereY(), 1);
  EXPECT_EQ(CrtWindowTop(), 6);
  EXPECT_EQ(CrtWindowBottom(), 8);
  CrtGotoXY(20, 3);
  EXPECT_EQ(machine::Screen().CursorX(), 29);  // screen column 30, 0-based
  EXPECT_EQ(machine::Screen().CursorY(), 7);
  // The window is 20 columns by 3 rows, so these lie one step past each edge: right, bottom, left,
  // top. The cursor must stay at 20,3 from the last good call.
  for (auto [x, y] : {std::pair{21, 1}, {1, 4}, {0, 1}, {1, 0}}) {
    CrtGotoXY(x, y);
    EXPECT_EQ(CrtWhereX(), 20) << x << "," << y;
    EXPECT_EQ(CrtWhereY(), 3) << x << "," << y;
  }
  struct Rect {
    // Each rectangle breaks one rule: left 0, top 0, left past right, top past bottom, column 81,
    // row 26.
    int x1, y1, x2, y2;
  } bad[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {30, 1, 29, 25}, {1, 9, 80, 8}, {1, 1, 81, 25},
             {1, 1, 80, 26}};
  for (const Rect& r : bad) {
    CrtWindow(r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(CrtWindowTop(), 6) << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
    EXPECT_EQ(CrtWindowBottom(), 8);
    // An accepted window would have put the cursor back at 1,1.
    EXPECT_EQ(CrtWhereX(), 20);
  }
}

TEST_F(CrtTest, ControlCharactersAndScrollingStayInsideTheWindow) {
  // 2000 characters, one per cell. Should the last one scroll the screen, rows 5 to 9 still hold
  // '#'.
  CrtWrite(std::string_view(std::string(80 * 25, '#')));
  CrtWindow(11, 6, 15, 8);
  TextAttr = 0x1E;
  // Backspace moves back, CR returns to the window's left edge.
  CrtWrite(std::string_view("ab\bc\rX"));
  // The backspace returns to column 2, where c replaces b; after the CR, X replaces a.
  EXPECT_EQ(Row(6, 11, 13), "Xc#");
  CrtWrite(std::string_view("\r\b"));  // no backspace past the window's left edge
  EXPECT_EQ(CrtWhereX(), 1);
  // The line feeds lead to window row 3. 12345 fills its five columns, the wrap scrolls once, and
  // 678 lands on the fresh line.
  CrtWrite(std::string_view("\n\n12345678"));  // wraps at the right edge and scrolls at the bottom
  EXPECT_EQ(Row(7, 11, 15), "12345");
  EXPECT_EQ(Row(8, 11, 15), "678  ");
  // Column 14 was not written after the scroll, as 678 ends at column 13, so its attribute comes
  // from the scroll itself.
  EXPECT_EQ(At(14, 8).attr, 0x1E) << "the new line takes the current attribute";
  EXPECT_EQ(Row(6, 11, 15), "#####") << "line 2 of the window moved up";
  EXPECT_EQ(At(10, 7).ch, '#');
  EXPECT_EQ(At(16, 7).ch, '#');
  EXPECT_EQ(Row(5, 11, 15), "#####") << "above the window nothing moved";
  EXPECT_EQ(Row(9, 11, 15), "#####") << "below the window nothing moved";
  EXPECT_EQ(CrtWhereX(), 4);
  EXPECT_EQ(CrtWhereY(), 3);
}

TEST_F(CrtTest, ClearingUsesTheAttributeAndTheWindow) {
  CrtWrite(std::string_view(std::string(80 * 25, '#')));
  CrtWindow(11, 6, 15, 8);
  TextAttr = 0x4F;
  CrtGotoXY(3, 2);
  CrtClrEol();
  // Window column 3 is screen column 13: 13 to 15 are cleared, while column 16 lies outside the
  // window.
  EXPECT_EQ(Row(7, 10, 16), "###   #");
  EXPECT_EQ(At(13, 7).attr, 0x4F);
  EXPECT_EQ(CrtWhereX(), 3) << "clearing to the end leaves the cursor";
  TextAttr = 0x21;
  CrtClrScr();
  EXPECT_EQ(CrtWhereX(), 1);
  EXPECT_EQ(CrtWhereY(), 1);
  for (int y = 6; y <= 8; ++y) {
    EXPECT_EQ(Row(y, 10, 16), "#     #") << y;
    EXPECT_EQ(At(11, y).attr, 0x21) << y;
  }
  EXPECT_EQ(Row(5, 11, 15), "#####");
  EXPECT_EQ(Row(9, 11, 15), "#####");
}

TEST_F(CrtTest, ColourCallsChangeOnlyTheirOwnBits) {
  struct Case {
    uint8_t start;
    bool fore;
    uint8_t colour;
    uint8_t want;
  } cases[] = {
      {0x17, true, 14, 0x1E},     // foreground, background kept
      {0x97, true, 4, 0x14},      // a plain colour has no blink
      {0x17, true, 16 + 12, 0x9C},  // 16 or more: blink, low four bits
      {0x17, true, 128 + 2, 0x92},
      {0x8E, false, 3, 0xBE},     // background: blink and foreground kept
      {0x0E, false, 15, 0x7E},    // only the low three bits of a background
  };
  for (const Case& c : cases) {
    TextAttr = c.start;
    if (c.fore)
      CrtTextColor(c.colour);
    else
      CrtTextBackground(c.colour);
    EXPECT_EQ(int(TextAttr), int(c.want)) << int(c.start) << (c.fore ? " fg " : " bg ")
                                          << int(c.colour);
  }
}

TEST_F(CrtTest, TextModeGivesTheWholeScreenAndTheNormalAttribute) {
  struct Case {
    uint16_t mode;
    int rows;
  } cases[] = {{kCrtCO80 + kCrtFont8x8, 50}, {kCrtMono, 25}, {kCrtCO80, 25}};
  // A small window and an odd attribute come first, so the checks prove that the mode call resets
  // both. Starting with 50 rows also shows the count returning to 25.
  for (const Case& c : cases) {
    CrtWindow(5, 5, 20, 10);
    TextAttr = 0x4E;
    CrtTextMode(c.mode);
    EXPECT_EQ(CrtScreenRows(), c.rows) << c.mode;
    EXPECT_EQ(CrtWindowTop(), 1) << c.mode;
    EXPECT_EQ(CrtWindowBottom(), c.rows) << c.mode;
    EXPECT_EQ(int(TextAttr), 0x07) << c.mode;
    EXPECT_EQ(LastMode & 0xFF, c.mode & 0xFF) << c.mode;
  }
}

TEST_F(CrtTest, ExtendedKeyIsReadAsZeroThenItsScanCode) {
  ASSERT_TRUE(machine::BiosPushKey(0, 0x3B));  // F1
  ASSERT_TRUE(machine::BiosPushKey('a', 0x1E));
  EXPECT_TRUE(CrtKeyPressed());
  EXPECT_EQ(CrtReadKey(), 0);
  EXPECT_TRUE(CrtKeyPressed()) << "the second half is waiting";
  EXPECT_EQ(CrtReadKey(), 0x3B);
  EXPECT_EQ(CrtReadKey(), 'a');
  EXPECT_FALSE(CrtKeyPressed());
}

TEST_F(CrtTest, BreakEndsAtTheNextOutputWithCaretCAnd255) {
  rt::SetHaltHook([](int code) { throw Ended{code}; });
  CrtGotoXY(1, 10);
  // Queued before the break, so that the empty buffer at the end proves the break discarded it.
  ASSERT_TRUE(machine::BiosPushKey('q', 0x10));
  EXPECT_TRUE(CrtKeyPressed());
  machine::RaiseBreak();
  // Stays -1 if the write returns without halting, which fails the check below.
  int code = -1;
  try {
    CrtWrite(std::string_view("never shown"));
  } catch (const Ended& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 255);
  EXPECT_EQ(Row(10, 1, 2), "^C");
  EXPECT_EQ(CrtWhereY(), 11) << "a line end follows";
  EXPECT_FALSE(CrtKeyPressed()) << "the keyboard buffer was emptied";
}

}  // namespace

// The local ANSI emulator against golden tables: input bytes and the expected cells,
// cursor and attribute. Every input is fed in one write, split in two at every byte, and
// one character at a time; all three must give the same screen.
#include "textutil/ansi_emulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/video.h"
#include "platform/crt.h"
#include "platform/runtime.h"

namespace {

// Checks the emulator by preparing a known screen, feeding it bytes and reading back cells,
// cursor, attribute and parser state. The table tests go through RunCase; the tests after them
// drive windows, timing and parser state by hand. Emulator, CRT layer and screen are global state,
// so a run has to start from Prepare, which SetUp also calls, and different ways of feeding the
// same bytes are compared through Snapshot.
const std::string E = "\x1b";

// Cells from column x of row y (1-based) must hold text; attr < 0 means not checked.
struct CellCheck {
  int x, y;
  std::string text;
  int attr;
};

// One input with the cursor (1-based) and attribute it starts from and those it must leave behind.
// A negative endAttr leaves the final attribute unchecked, and an empty cells list checks only
// cursor and attribute.
struct Case {
  const char* name;
  std::string input;
  int startX, startY;
  uint8_t startAttr;
  int endX, endY;
  int endAttr;
  std::vector<CellCheck> cells;
};

std::string Blank(int n) { return std::string(size_t(n), ' '); }
std::string Dots(int n) { return std::string(size_t(n), '.'); }

// Every cell before the input: '.' in blue on black, so clears and writes show.
constexpr uint8_t kFillAttr = 0x01;

class AnsiEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    rt::RuntimeInit();
  }
  void SetUp() override {
    machine::LocalDateTime t;
    // Bells take time on the machine clock; with the virtual one the tests can ask for an exact
    // number of milliseconds. Only differences are measured, so the starting date does not matter.
    machine::UseVirtualClock(t);
    Prepare(1, 1, 0x07);
  }
  void TearDown() override {
    machine::UseRealClock();
    CrtWindow(1, 1, 80, 25);
    TextAttr = 0x07;
    AnsiReset();
  }

  // Puts back whatever an earlier run may have changed, from the text mode to the cursor. The mode
  // goes first because setting a text mode clears the screen, which would wipe the dots.
  static void Prepare(int x, int y, uint8_t attr) {
    CrtTextMode(kCrtCO80);
    machine::TextScreen& s = machine::Screen();
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col) s.Put(col, row, machine::Cell{'.', kFillAttr});
    AnsiReset();
    // AnsiReset drops a partial sequence but keeps the renditions, so they are cleared by hand;
    // otherwise a bold from one feed would brighten the colours of the next.
    AnsiBold = AnsiBlink = AnsiReverse = false;
    AnsiSavedX = 1;
    // Row 0 is no valid row in 1-based coordinates, so it stands for nothing saved yet: a restore
    // without a save must leave the cursor where it is.
    AnsiSavedY = 0;
    TextAttr = attr;
    CrtGotoXY(x, y);
  }

  // Packs the screen into one string that compares in a single step: 25 rows of 80 cells at two
  // bytes each, then cursor column, row and attribute, 4003 bytes in all. The parser state is not
  // part of it, and only the first 25 rows are read.
  static std::string Snapshot() {
    std::string out;
    machine::TextScreen& s = machine::Screen();
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col) {
        machine::Cell c = s.Get(col, row);
        out += char(c.ch);
        out += char(c.attr);
      }
    out += char(CrtWhereX());
    out += char(CrtWhereY());
    out += char(TextAttr);
    return out;
  }

  static void Check(const Case& c, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + " fed " + how);
    // A case must end outside any sequence, with nothing left half parsed.
    EXPECT_EQ(AnsiState, AnsiParserState::Normal);
    EXPECT_EQ(CrtWhereX(), c.endX);
    EXPECT_EQ(CrtWhereY(), c.endY);
    if (c.endAttr >= 0) {
      EXPECT_EQ(int(TextAttr), c.endAttr);
    }
    for (const CellCheck& k : c.cells) {
      for (size_t i = 0; i < k.text.size(); ++i) {
        // Cases count from 1 and the screen from 0: text "xy" at 79,4 is read from columns 78 and
        // 79 of row 3. A text has to end by column 80, since the check does not go on to the next
        // row.
        machine::Cell cell = machine::Screen().Get(k.x - 1 + int(i), k.y - 1);
        EXPECT_EQ(char(cell.ch), k.text[i]) << "at " << (k.x + int(i)) << "," << k.y;
        if (k.attr >= 0) {
          EXPECT_EQ(int(cell.attr), k.attr) << "at " << (k.x + int(i)) << "," << k.y;
        }
      }
    }
  }

  // Only the single write is checked against the table; the other feeds must reproduce its
  // snapshot, so a failure there points at state lost between calls. The input has to fit in one
  // ShortStr.
  static void RunCase(const Case& c) {
    Prepare(c.startX, c.startY, c.startAttr);
    AnsiWrite(ShortStr(c.input));
    Check(c, "in one write");
    const std::string whole = Snapshot();

    // The cut runs from 1 to the length less one, so neither half is empty. A one-byte input such
    // as the form feed has no split.
    for (size_t cut = 1; cut < c.input.size(); ++cut) {
      Prepare(c.startX, c.startY, c.startAttr);
      AnsiWrite(ShortStr(c.input.substr(0, cut)));
      AnsiWrite(ShortStr(c.input.substr(cut)));
      EXPECT_EQ(Snapshot(), whole) << c.name << " split at byte " << cut;
    }

    Prepare(c.startX, c.startY, c.startAttr);
    for (char ch : c.input) AnsiWriteChar(ch);
    EXPECT_EQ(Snapshot(), whole) << c.name << " one character at a time";
  }
};

TEST_F(AnsiEmulatorTest, PlainTextAndControls) {
  const Case cases[] = {
      {"text", "Hello", 1, 1, 0x07, 6, 1, 0x07, {{1, 1, "Hello", 0x07}, {6, 1, ".", kFillAttr}}},
      {"cr and backspace", "abc\rX\bY", 1, 3, 0x1E, 2, 3, 0x1E, {{1, 3, "Ybc", 0x1E}}},
      {"line feed keeps the column", "ab\ncd", 1, 1, 0x07, 5, 2, 0x07,
       {{1, 1, "ab", 0x07}, {3, 2, "cd", 0x07}, {1, 2, "..", kFillAttr}}},
      {"wrap at the right edge", "xyz", 79, 4, 0x07, 2, 5, 0x07, {{79, 4, "xy", 0x07}, {1, 5, "z", 0x07}}},
      {"form feed clears and homes", "\f", 10, 5, 0x07, 1, 1, 0x07,
       {{1, 1, Blank(80), 0x07}, {1, 25, Blank(80), 0x07}}},
      {"line feed scrolls in a black line", E + "[44mX\n", 1, 25, 0x07, 2, 25, 0x17,
       {{1, 24, "X", 0x17}, {1, 25, Blank(80), 0x07}, {1, 1, Dots(80), kFillAttr}}},
      {"a bell shows nothing", "a\ab", 1, 1, 0x07, 3, 1, 0x07, {{1, 1, "ab", 0x07}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(AnsiEmulatorTest, CursorMovement) {
  // Up and left clamp at the edge, while down, right and H beyond it leave the cursor alone. A
  // count of zero moves by one. Digits after the fifth are dropped: 0000012 is read as 00000, so H
  // goes home instead of to row 12, and 000002B moves one line down, not two.
  const Case cases[] = {
      {"H row and column", E + "[5;10H", 1, 1, 7, 10, 5, 7, {}},
      {"f like H", E + "[5;10f", 1, 1, 7, 10, 5, 7, {}},
      {"bare H homes", E + "[H", 10, 5, 7, 1, 1, 7, {}},
      {"empty parameters home", E + "[;H", 10, 5, 7, 1, 1, 7, {}},
      {"zeros home", E + "[0;0H", 10, 5, 7, 1, 1, 7, {}},
      {"row only", E + "[7H", 10, 5, 7, 1, 7, 7, {}},
      {"outside the window is ignored", E + "[99;99H", 10, 5, 7, 10, 5, 7, {}},
      {"up zero moves one", E + "[0A", 10, 5, 7, 10, 4, 7, {}},
      {"up at the top stays", E + "[A", 10, 1, 7, 10, 1, 7, {}},
      {"up three", E + "[3A", 10, 5, 7, 10, 2, 7, {}},
      {"up past the top clamps", E + "[9A", 10, 5, 7, 10, 1, 7, {}},
      {"down two", E + "[2B", 10, 5, 7, 10, 7, 7, {}},
      {"down past the bottom is ignored", E + "[99B", 10, 24, 7, 10, 24, 7, {}},
      {"right three", E + "[3C", 10, 5, 7, 13, 5, 7, {}},
      {"right past the edge is ignored", E + "[99C", 10, 5, 7, 10, 5, 7, {}},
      {"left three", E + "[3D", 10, 5, 7, 7, 5, 7, {}},
      {"left past the edge clamps", E + "[20D", 10, 5, 7, 1, 5, 7, {}},
      {"save and restore", E + "[5;10H" + E + "[s" + E + "[20;1H" + E + "[u", 1, 1, 7, 10, 5, 7,
       {}},
      {"restore before any save stays", E + "[u", 10, 5, 7, 10, 5, 7, {}},
      {"only five digits are kept", E + "[0000012H", 10, 5, 7, 1, 1, 7, {}},
      {"five digits then one more", E + "[000002B", 10, 5, 7, 10, 6, 7, {}},
      {"a huge count goes to the edge", E + "[99999A", 10, 5, 7, 10, 1, 7, {}},
      {"modes do nothing", E + "[?7h" + E + "[=3h" + E + "[?25l", 10, 5, 0x1E, 10, 5, 0x1E,
       {{1, 5, Dots(80), kFillAttr}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(AnsiEmulatorTest, Erasing) {
  // A missing parameter differs from a zero here: bare J and K clear everything, 0J and 0K only
  // from the cursor on. The cursor's own cell goes in both directions: at column 10, 0K leaves 9
  // dots and blanks 71 cells, and 1K blanks 10 and leaves 70. Blanks take the current attribute,
  // as the 0x17 case shows.
  const Case cases[] = {
      {"2J clears and homes", E + "[2J", 10, 5, 0x07, 1, 1, 0x07,
       {{1, 1, Blank(80), 0x07}, {1, 5, Blank(80), 0x07}, {1, 25, Blank(80), 0x07}}},
      {"bare J clears and homes", E + "[J", 10, 5, 0x07, 1, 1, 0x07,
       {{1, 1, Blank(80), 0x07}, {1, 25, Blank(80), 0x07}}},
      {"0J clears to the end of the screen", E + "[0J", 10, 5, 0x17, 10, 5, 0x17,
       {{1, 4, Dots(80), kFillAttr},
        {1, 5, Dots(9), kFillAttr},
        {10, 5, Blank(71), 0x17},
        {1, 6, Blank(80), 0x17},
        {1, 25, Blank(80), 0x17}}},
      {"1J clears from the top to the cursor", E + "[1J", 10, 5, 0x07, 10, 5, 0x07,
       {{1, 1, Blank(80), 0x07},
        {1, 4, Blank(80), 0x07},
        {1, 5, Blank(10), 0x07},
        {11, 5, Dots(70), kFillAttr},
        {1, 6, Dots(80), kFillAttr}}},
      {"1J on the top line", E + "[1J", 4, 1, 0x07, 4, 1, 0x07,
       {{1, 1, Blank(4), 0x07}, {5, 1, Dots(76), kFillAttr}}},
      {"bare K erases the line", E + "[K", 10, 5, 0x07, 10, 5, 0x07,
       {{1, 4, Dots(80), kFillAttr}, {1, 5, Blank(80), 0x07}, {1, 6, Dots(80), kFillAttr}}},
      {"0K erases to the end of the line", E + "[0K", 10, 5, 0x07, 10, 5, 0x07,
       {{1, 5, Dots(9), kFillAttr}, {10, 5, Blank(71), 0x07}}},
      {"1K erases to the cursor", E + "[1K", 10, 5, 0x07, 10, 5, 0x07,
       {{1, 5, Blank(10), 0x07}, {11, 5, Dots(70), kFillAttr}}},
      {"2K erases the line", E + "[2K", 10, 5, 0x07, 10, 5, 0x07, {{1, 5, Blank(80), 0x07}}},
      {"other counts do nothing", E + "[3J" + E + "[7K", 10, 5, 0x07, 10, 5, 0x07,
       {{1, 5, Dots(80), kFillAttr}, {1, 1, Dots(80), kFillAttr}}},
      {"clear at the last column", E + "[1K", 80, 5, 0x07, 80, 5, 0x07,
       {{1, 5, Blank(80), 0x07}, {1, 6, Dots(80), kFillAttr}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(AnsiEmulatorTest, GraphicRendition) {
  // The attribute holds blink in bit 7, background in bits 4 to 6, bright in bit 3 and foreground
  // below. For 0;1;5;36;41 cyan is 3 and bold makes it B, red is 4 and blink makes it C, giving
  // 0xCB. Bold and blink come from the emulator's flags, not from the old attribute: 31 on 0x1F
  // gives 0x14. A missing parameter counts as 1, not as 0.
  const Case cases[] = {
      {"bright yellow on blue", E + "[1;33;44mA", 1, 1, 0x07, 2, 1, 0x1E, {{1, 1, "A", 0x1E}}},
      {"then reset", E + "[1;33;44m" + E + "[0mB", 1, 1, 0x07, 2, 1, 0x07, {{1, 1, "B", 0x07}}},
      {"reverse", E + "[7m", 1, 1, 0x07, 1, 1, 0x70, {}},
      {"reverse off", E + "[7m" + E + "[27m", 1, 1, 0x07, 1, 1, 0x07, {}},
      {"reverse with a colour", E + "[7;31m", 1, 1, 0x07, 1, 1, 0x40, {}},
      {"bare m means bold", E + "[m", 1, 1, 0x07, 1, 1, 0x0F, {}},
      {"bold outlasts the sequence", E + "[1m" + E + "[34m", 1, 1, 0x07, 1, 1, 0x09, {}},
      {"underline shows as bold", E + "[4m", 1, 1, 0x07, 1, 1, 0x0F, {}},
      {"blink", E + "[5m", 1, 1, 0x07, 1, 1, 0x87, {}},
      {"rapid blink", E + "[6m", 1, 1, 0x17, 1, 1, 0x97, {}},
      {"concealed", E + "[8m", 1, 1, 0x1E, 1, 1, 0x00, {}},
      {"foreground replaces the bright bit", E + "[31m", 1, 1, 0x1F, 1, 1, 0x14, {}},
      {"background replaces the blink bit", E + "[41m", 1, 1, 0x97, 1, 1, 0x47, {}},
      {"all at once", E + "[0;1;5;36;41m", 1, 1, 0x1E, 1, 1, 0xCB, {}},
      {"unknown parameter", E + "[99m", 1, 1, 0x1E, 1, 1, 0x1E, {}},
      {"empty parameter means bold", E + "[32;m", 1, 1, 0x07, 1, 1, 0x0A, {}},
      {"every ANSI colour", E + "[30m0" + E + "[31m1" + E + "[32m2" + E + "[33m3" + E + "[34m4" +
           E + "[35m5" + E + "[36m6" + E + "[37m7",
       1, 1, 0x00, 9, 1, 0x07, {}},
  };
  for (const Case& c : cases) RunCase(c);

  // The colour digits map to PC colours 0 4 2 6 1 5 3 7.
  const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Reads what the last case left on the screen, its digits 0 to 7 in the first eight cells, so
  // that case has to stay last in the table.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(machine::Screen().Get(i, 0).attr, pc[i]) << i;
}

TEST_F(AnsiEmulatorTest, RejectedSequencesShowAsText) {
  // A rejected sequence loses its escape and the rest is shown, but at most ten held characters.
  // With six parameters "[1;2;3;4;5" already fills those ten, so the fifth semicolon vanishes and
  // "6m" follows as plain text. The limit is on the text shown, not on sequences that are
  // accepted: the five-parameter case is longer and still works.
  const Case cases[] = {
      {"double semicolon", E + "[1;;2m", 1, 1, 0x07, 7, 1, 0x07, {{1, 1, "[1;;2m", 0x07}}},
      {"unknown final", E + "[5Z", 1, 1, 0x07, 4, 1, 0x07, {{1, 1, "[5Z", 0x07}}},
      {"no bracket", E + "x", 1, 1, 0x07, 2, 1, 0x07, {{1, 1, "x", 0x07}}},
      {"finals are case sensitive", E + "[2j", 1, 1, 0x07, 4, 1, 0x07, {{1, 1, "[2j.", -1}}},
      {"a sixth parameter", E + "[1;2;3;4;5;6m", 1, 1, 0x07, 13, 1, 0x07,
       {{1, 1, "[1;2;3;4;56m", 0x07}}},
      {"five parameters are fine", E + "[0;1;5;36;41mA", 1, 1, 0x07, 2, 1, 0xCB,
       {{1, 1, "A", 0xCB}}},
      {"only ten characters come back", E + "[=?=?=?=?=?=?Z", 1, 1, 0x07, 11, 1, 0x07,
       {{1, 1, "[=?=?=?=?=", 0x07}, {11, 1, ".", kFillAttr}}},
      {"text goes on afterwards", E + "[5Zok", 1, 1, 0x07, 6, 1, 0x07, {{1, 1, "[5Zok", 0x07}}},
      {"escape then form feed writes the glyph", E + "\f", 3, 2, 0x07, 4, 2, 0x07,
       {{3, 2, "\f", 0x07}, {1, 1, Dots(80), kFillAttr}}},
      {"form feed as a final clears", E + "[\f", 3, 2, 0x07, 1, 1, 0x07,
       {{1, 1, Blank(80), 0x07}, {1, 2, Blank(80), 0x07}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(AnsiEmulatorTest, ClearingFollowsTheWindow) {
  // A window below a status bar: home is its first line, the lines outside stay.
  Prepare(1, 1, 0x07);
  CrtWindow(1, 1, 80, 23);
  CrtGotoXY(5, 5);
  AnsiWrite(E + "[2J");
  EXPECT_EQ(CrtWhereX(), 1);
  EXPECT_EQ(CrtWhereY(), 1);
  EXPECT_EQ(machine::Screen().Get(0, 22).ch, ' ');
  EXPECT_EQ(machine::Screen().Get(0, 23).ch, '.');
  EXPECT_EQ(machine::Screen().Get(0, 24).ch, '.');

  // 0J from the middle cannot reach below the window either.
  Prepare(1, 1, 0x07);
  CrtWindow(1, 1, 80, 23);
  CrtGotoXY(10, 20);
  AnsiWrite(E + "[0J");
  EXPECT_EQ(CrtWhereX(), 10);
  EXPECT_EQ(CrtWhereY(), 20);
  // Column 10 is index 9: the cell before it stays, and the clear starts at the cursor and runs to
  // row index 22, the window's last.
  EXPECT_EQ(machine::Screen().Get(8, 19).ch, '.');
  EXPECT_EQ(machine::Screen().Get(9, 19).ch, ' ');
  EXPECT_EQ(machine::Screen().Get(79, 22).ch, ' ');
  EXPECT_EQ(machine::Screen().Get(0, 23).ch, '.');
  EXPECT_EQ(machine::Screen().Get(79, 24).ch, '.');
}

TEST_F(AnsiEmulatorTest, ClearToTheEndOnTheWindowsLastLineKeepsWhatIsLeftOfTheCursor) {
  // Windows shorter than the 25 rows the erase assumes: below a status bar at the top, above
  // one at the bottom. The rows past the window must not bring the clear back to the
  // cursor's line.
  const struct {
    int top, bottom;
  } windows[] = {{3, 25}, {1, 23}, {1, 24}};
  for (const auto& w : windows) {
    SCOPED_TRACE("window rows " + std::to_string(w.top) + "-" + std::to_string(w.bottom));
    // The cursor is set relative to the window. For rows 3 to 25 the last line is 23 and its
    // screen row index 24; for rows 1 to 23 it is also 23, but the index is 22.
    const int last = w.bottom - w.top + 1;
    Prepare(1, 1, 0x07);
    CrtWindow(1, w.top, 80, w.bottom);
    CrtGotoXY(10, last);
    AnsiWrite(E + "[0J");
    EXPECT_EQ(CrtWhereX(), 10);
    EXPECT_EQ(CrtWhereY(), last);
    const int row = w.bottom - 1;  // 0-based screen row of the window's last line
    for (int x = 0; x < 80; ++x)
      EXPECT_EQ(machine::Screen().Get(x, row).ch, x < 9 ? '.' : ' ') << "column " << x + 1;
    for (int y = 0; y < 25; ++y) {
      if (y == row) continue;
      EXPECT_EQ(machine::Screen().Get(0, y).ch, '.') << "row " << y + 1;
    }
  }
}

TEST_F(AnsiEmulatorTest, ClearToTheEndReachesTheLastLineOfATallScreen) {
  // 50 lines (8x8 font) with a status bar above the window: the clear runs to the window's
  // last line, not to line 25.
  CrtTextMode(kCrtCO80 | kCrtFont8x8);
  // Fatal on failure, because the loop below writes up to row index 49.
  ASSERT_EQ(CrtScreenRows(), 50);
  machine::TextScreen& s = machine::Screen();
  for (int row = 0; row < 50; ++row)
    for (int col = 0; col < 80; ++col) s.Put(col, row, machine::Cell{'.', 0x07});
  CrtWindow(1, 3, 80, 50);
  CrtGotoXY(10, 20);
  AnsiWrite(E + "[0J");
  EXPECT_EQ(CrtWhereX(), 10);
  EXPECT_EQ(CrtWhereY(), 20);
  EXPECT_EQ(s.Get(8, 21).ch, '.');   // left of the cursor on its line
  EXPECT_EQ(s.Get(9, 21).ch, ' ');
  for (int row = 22; row < 50; ++row) EXPECT_EQ(s.Get(40, row).ch, ' ') << "row " << row + 1;
  EXPECT_EQ(s.Get(0, 1).ch, '.');    // the bar's rows stay
}

TEST_F(AnsiEmulatorTest, BellsTakeTheirTime) {
  // Text bell: 150 ms and 100 ms tones.
  int64_t t0 = machine::MonoMs();
  // The tones add up to 150 + 100 = 250 ms.
  AnsiWrite("\a");
  EXPECT_EQ(machine::MonoMs() - t0, 250);

  // A bell that ends a sequence rejects it and rings the same way.
  t0 = machine::MonoMs();
  AnsiWrite(E + "[1\a");
  EXPECT_EQ(machine::MonoMs() - t0, 250);
  EXPECT_EQ(machine::Screen().Get(0, 0).ch, '[');
  EXPECT_EQ(machine::Screen().Get(1, 0).ch, '1');
  EXPECT_EQ(AnsiState, AnsiParserState::Normal);
}

TEST_F(AnsiEmulatorTest, StateSurvivesBetweenWrites) {
  AnsiWrite(E);
  EXPECT_EQ(AnsiState, AnsiParserState::Escape);
  AnsiWrite("[");
  EXPECT_EQ(AnsiState, AnsiParserState::ParamStart);
  AnsiWrite("1;");
  EXPECT_EQ(AnsiState, AnsiParserState::AfterSemicolon);
  // The semicolon has already opened the second parameter, before any digit of it arrives.
  EXPECT_EQ(AnsiParamCount, 2);
  AnsiWrite("3");
  EXPECT_EQ(AnsiState, AnsiParserState::InDigits);
  EXPECT_EQ(AnsiPending, "[1;3");
  AnsiWrite("4mZ");
  EXPECT_EQ(AnsiState, AnsiParserState::Normal);
  EXPECT_EQ(AnsiPending, "");
  // The 3 and the 4 came in separate writes and must join to 34: blue, 1, with bold's 8 gives
  // 0x09.
  EXPECT_EQ(machine::Screen().Get(0, 0).attr, 0x09);
}

TEST_F(AnsiEmulatorTest, ResetForgetsAPartialSequenceButKeepsRenditions) {
  AnsiWrite(E + "[1m" + E + "[3");
  AnsiReset();
  EXPECT_EQ(AnsiState, AnsiParserState::Normal);
  // The count starts from 1, not 0, as the first parameter is there before any semicolon.
  EXPECT_EQ(AnsiParamCount, 1);
  EXPECT_TRUE(AnsiBold);
  AnsiWrite("4m");  // no longer a sequence
  EXPECT_EQ(machine::Screen().Get(0, 0).ch, '4');
  EXPECT_EQ(machine::Screen().Get(1, 0).ch, 'm');
}

// Long art that wraps and scrolls, in a window and on the whole screen: the door's chunks
// of 255 characters give the same cells, cursor and attribute as one character at a time.
TEST_F(AnsiEmulatorTest, ScrollingArtInChunksMatchesCharacterByCharacter) {
  std::string art;
  for (int line = 0; line < 90; ++line) {
    art += E + "[" + std::to_string(30 + line % 8) + ";" + std::to_string(40 + line % 5) + "m";
    // Lines of every length up to past two widths, CP437 blocks among letters.
    for (int i = 0; i < (line * 7) % 170; ++i) art += char(i % 3 ? 'a' + (line + i) % 26 : 0xDB);
    // A bare K wipes the whole line, including the text just written on it, and leaves the cursor
    // in place.
    if (line % 9 == 4) art += E + "[K";
    if (line % 11 == 6) art += "\b\bxy";
    // Every thirteenth line ends without a carriage return, so the next one starts at the column
    // reached and wraps at other places.
    art += line % 13 == 12 ? "\n" : "\r\n";
  }
  struct Window {
    int x1, y1, x2, y2;
  };
  // The second window is 56 columns by 18 rows, away from the screen's edges, so wrapping and
  // scrolling must keep to it.
  for (Window w : {Window{1, 1, 80, 25}, Window{5, 3, 60, 20}}) {
    SCOPED_TRACE("window " + std::to_string(w.x1) + "," + std::to_string(w.y1));
    Prepare(1, 1, 0x07);
    CrtWindow(w.x1, w.y1, w.x2, w.y2);
    // Chunks are cut by length alone, so a cut may fall inside a colour sequence and the parser
    // has to carry it over.
    for (size_t at = 0; at < art.size(); at += ShortStr::kMax)
      AnsiWrite(ShortStr(art.substr(at, ShortStr::kMax)));
    const std::string chunked = Snapshot();

    Prepare(1, 1, 0x07);
    CrtWindow(w.x1, w.y1, w.x2, w.y2);
    for (char ch : art) AnsiWriteChar(ch);
    // The snapshot covers the whole screen, so a stray write outside the small window shows up
    // too, if only one way of feeding makes it.
    EXPECT_EQ(Snapshot(), chunked);
  }
}

}  // namespace

// The terminal renderer on the sysop's terminal: what it draws, read back through a strict
// reference terminal, for full and difference redraws, colours, the cursor, terminals
// smaller and larger than the screen, and the terminal put back as it was; renderers of one
// screen drawing at their own pace; and the code page 437 glyphs.
#include "edge/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "edge/console_terminal.h"
#include "edge/terminal_cp437.h"
#include "machine/video.h"
#include "ref_terminal.h"

namespace {

using machine::Cell;
using machine::SysopTerminal;
using machine::TerminalRenderer;
using machine::TextScreen;
using reftest::RefCell;
using reftest::RefTerminal;

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

RefCell Expected(Cell c) {
  RefCell r;
  r.cp = machine::Cp437ToUnicode(c.ch);
  int fg = c.attr & 0x0F;
  r.fg = fg < 8 ? kAnsi[fg] : 8 + kAnsi[fg - 8];
  r.bg = kAnsi[(c.attr >> 4) & 7];
  r.blink = (c.attr & 0x80) != 0;
  return r;
}

// The sysop's terminal on a pty of the given size (it takes the modes and the size from
// there) with its drawing sent into a pipe, read back after each step.
class RendererTest : public ::testing::Test {
 protected:
  void Open(int cols, int rows) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    winsize ws{};
    ws.ws_col = uint16_t(cols);
    ws.ws_row = uint16_t(rows);
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &ws), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    rd_ = p[0];
    wr_ = p[1];
    fcntl(wr_, F_SETPIPE_SZ, 1 << 20);
    fcntl(rd_, F_SETFL, O_NONBLOCK);
    r_ = std::make_unique<SysopTerminal>(slave_, wr_);
    term_ = std::make_unique<RefTerminal>(cols, rows);
  }
  void TearDown() override {
    r_.reset();
    for (int fd : {master_, slave_, rd_, wr_})
      if (fd >= 0) close(fd);
  }
  // The bytes drawn since the last call, also fed to the reference terminal.
  std::string Take() {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(rd_, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    term_->Feed(got);
    return got;
  }
  void ExpectShows(const TextScreen& s, int top = 0) { ExpectOn(*term_, s, top, rows()); }
  static void ExpectOn(const RefTerminal& term, const TextScreen& s, int top, int rows) {
    ASSERT_TRUE(term.Faults().empty()) << term.Faults().front();
    for (int y = 0; y < s.Rows() - top && y < rows; ++y)
      for (int x = 0; x < TextScreen::kCols; ++x)
        ASSERT_EQ(term.At(x, y), Expected(s.Get(x, y + top)))
            << "cell " << x << "," << y + top << " on terminal row " << y;
  }
  int rows() const { return rows_; }
  void Fill(TextScreen& s) {
    for (int y = 0; y < s.Rows(); ++y)
      for (int x = 0; x < TextScreen::kCols; ++x)
        s.Put(x, y, Cell{uint8_t(y * 80 + x), uint8_t(x * 7 + y * 3)});
  }

  int master_ = -1, slave_ = -1, rd_ = -1, wr_ = -1, rows_ = 0;
  termios before_{};
  std::unique_ptr<SysopTerminal> r_;
  std::unique_ptr<RefTerminal> term_;
};

TEST(TerminalCp437, GlyphsOfControlRangeAsciiAndUpperHalf) {
  struct {
    uint8_t ch;
    uint32_t cp;
    const char* utf8;
  } cases[] = {
      {0x00, 0x0020, " "},          {0x01, 0x263A, "\xe2\x98\xba"},
      {0x07, 0x2022, "\xe2\x80\xa2"}, {0x1B, 0x2190, "\xe2\x86\x90"},
      {0x41, 0x0041, "A"},          {0x7F, 0x2302, "\xe2\x8c\x82"},
      {0x80, 0x00C7, "\xc3\x87"},   {0x9B, 0x00A2, "\xc2\xa2"},
      {0xB0, 0x2591, "\xe2\x96\x91"}, {0xC4, 0x2500, "\xe2\x94\x80"},
      {0xC9, 0x2554, "\xe2\x95\x94"}, {0xDB, 0x2588, "\xe2\x96\x88"},
      {0xE1, 0x00DF, "\xc3\x9f"},   {0xEF, 0x2229, "\xe2\x88\xa9"},
      {0xFE, 0x25A0, "\xe2\x96\xa0"}, {0xFF, 0x00A0, "\xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine::Cp437ToUnicode(c.ch), c.cp) << int(c.ch);
    std::string s;
    machine::AppendCp437(s, c.ch);
    EXPECT_EQ(s, c.utf8) << int(c.ch);
  }
  // Typed characters map back to the upper half only: a glyph of the control range would
  // type a control key.
  for (int ch = 0x80; ch < 0x100; ++ch)
    EXPECT_EQ(machine::UnicodeToCp437(machine::Cp437ToUnicode(uint8_t(ch))), ch);
  EXPECT_EQ(machine::UnicodeToCp437(0x263A), -1);
  EXPECT_EQ(machine::UnicodeToCp437('A'), -1);
  EXPECT_EQ(machine::UnicodeToCp437(0x4E00), -1);
}

TEST(TerminalSgr, SixteenColoursBrightBlinkAndMonochrome) {
  struct {
    uint8_t attr;
    bool mono;
    const char* want;
  } cases[] = {
      {0x07, false, "\x1b[0;37;40m"},   {0x00, false, "\x1b[0;30;40m"},
      {0x01, false, "\x1b[0;34;40m"},   {0x06, false, "\x1b[0;33;40m"},
      {0x08, false, "\x1b[0;90;40m"},   {0x0E, false, "\x1b[0;93;40m"},
      {0x0F, false, "\x1b[0;97;40m"},   {0x1E, false, "\x1b[0;93;44m"},
      {0x4A, false, "\x1b[0;92;41m"},   {0x70, false, "\x1b[0;30;47m"},
      {0x8C, false, "\x1b[0;5;91;40m"}, {0xF0, false, "\x1b[0;5;30;47m"},
      {0x07, true, "\x1b[0;37;40m"},    {0x0F, true, "\x1b[0;97;40m"},
      {0x01, true, "\x1b[0;4;37;40m"},  {0x70, true, "\x1b[0;30;47m"},
      {0x87, true, "\x1b[0;5;37;40m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(machine::SgrForAttr(c.attr, c.mono), c.want) << int(c.attr) << " mono " << c.mono;
}

TEST_F(RendererTest, FullDrawShowsEveryGlyphAndColourAndRawModeIsOn) {
  Open(80, 25);
  rows_ = 25;
  TextScreen s;
  s.SetMode(machine::kModeColor80, 25);
  Fill(s);
  s.SetCursor(10, 5);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  ExpectShows(s);
  EXPECT_EQ(term_->X(), 10);
  EXPECT_EQ(term_->Y(), 5);
  EXPECT_TRUE(term_->CursorShown());
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(RendererTest, RedrawsOnlyWhatChanged) {
  Open(80, 25);
  rows_ = 25;
  TextScreen s;
  s.SetMode(machine::kModeColor80, 25);
  Fill(s);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  // Nothing changed: nothing is sent.
  r_->Render(s);
  EXPECT_EQ(Take(), "");
  // One cell: a move, an attribute and the glyph, with the cursor put back.
  s.Put(40, 12, Cell{'Z', 0x1F});
  r_->Render(s);
  std::string one = Take();
  EXPECT_LT(one.size(), 40u) << one;
  ExpectShows(s);
  // A window scroll, a cleared line and a cell written back to what it was.
  s.ScrollUp(0, 2, 79, 24, 1, 0x17);
  s.Put(3, 3, s.Get(3, 3));
  for (int x = 0; x < 80; ++x) s.Put(x, 24, Cell{' ', 0x70});
  r_->Render(s);
  Take();
  ExpectShows(s);
  // A short run of changes in one row costs far less than the row.
  for (int x = 10; x < 14; ++x) s.Put(x, 7, Cell{'#', 0x0C});
  r_->Render(s);
  EXPECT_LT(Take().size(), 40u);
  ExpectShows(s);
}

TEST_F(RendererTest, CursorFollowsTheScreenAndItsShape) {
  Open(80, 25);
  rows_ = 25;
  TextScreen s;
  s.SetMode(machine::kModeColor80, 25);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  s.SetCursorShape(0x20, 0);  // hidden
  r_->Render(s);
  Take();
  EXPECT_FALSE(term_->CursorShown());
  s.SetCursorShape(6, 7);
  s.SetCursor(79, 24);
  r_->Render(s);
  Take();
  EXPECT_TRUE(term_->CursorShown());
  EXPECT_EQ(term_->X(), 79);
  EXPECT_EQ(term_->Y(), 24);
}

TEST_F(RendererTest, ShorterTerminalShowsTheCursorsRowsAndANotice) {
  Open(80, 25);
  rows_ = 24;  // the last line holds the notice
  TextScreen s;
  s.SetMode(machine::kModeColor80 | machine::kModeFont8x8, 50);
  Fill(s);
  s.SetCursor(0, 1);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  EXPECT_EQ(r_->Renderer().ViewTop(), 0);
  ExpectShows(s, 0);
  EXPECT_NE(term_->RowText(24).find("80x50"), std::string::npos) << term_->RowText(24);
  // The cursor goes below the view: the view follows it, and so does a change there.
  s.SetCursor(5, 40);
  s.Put(7, 40, Cell{'!', 0x4F});
  r_->Render(s);
  Take();
  EXPECT_EQ(r_->Renderer().ViewTop(), 40 - 24 + 1);
  ExpectShows(s, r_->Renderer().ViewTop());
  EXPECT_EQ(term_->Y(), 23);
  EXPECT_EQ(term_->X(), 5);
  s.Put(8, 41, Cell{'?', 0x4F});
  r_->Render(s);
  Take();
  ExpectShows(s, r_->Renderer().ViewTop());
  // Back to 25 rows: all of it fits, the view is the top again.
  s.SetMode(machine::kModeColor80, 25);
  Fill(s);
  r_->Render(s);
  Take();
  EXPECT_EQ(r_->Renderer().ViewTop(), 0);
  rows_ = 25;
  ExpectShows(s);
}

// A note for the sysop takes the last line of a terminal with none to spare (the view
// follows the cursor meanwhile) and the line below the screen of a taller one; once it is
// removed the screen is whole again.
TEST_F(RendererTest, NoteTakesTheLastLineAndGoesWithoutATrace) {
  for (int term_rows : {25, 30}) {
    SCOPED_TRACE(term_rows);
    Open(80, term_rows);
    TextScreen s;
    Fill(s);
    s.SetCursor(3, 24);
    ASSERT_TRUE(r_->TakeOver(s));
    Take();
    r_->SetNote(s, "a note for the sysop");
    Take();
    EXPECT_EQ(term_->RowText(term_rows - 1).rfind("a note for the sysop", 0), 0u)
        << term_->RowText(term_rows - 1);
    rows_ = 24;
    int top = term_rows == 25 ? 1 : 0;
    EXPECT_EQ(r_->Renderer().ViewTop(), top);
    ExpectShows(s, top);
    EXPECT_EQ(term_->Y(), 24 - top) << "the cursor is not on its row";
    r_->SetNote(s, "");
    Take();
    EXPECT_EQ(r_->Renderer().ViewTop(), 0);
    rows_ = term_rows;
    ExpectShows(s);
    for (int y = 25; y < term_rows; ++y) EXPECT_EQ(term_->RowText(y).find_first_not_of(' '), std::string::npos);
    TearDown();
    master_ = slave_ = rd_ = wr_ = -1;
  }
}

TEST_F(RendererTest, LargerTerminalIsEmptiedAroundTheScreen) {
  Open(100, 60);
  rows_ = 60;
  TextScreen s;
  s.SetMode(machine::kModeColor80 | machine::kModeFont8x8, 50);
  Fill(s);
  term_->Feed("\x1b[2;90Hleft over\x1b[55;1Hfrom before");  // what the terminal showed
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  ExpectShows(s);
  // Down to 25 rows: rows 26-50 of the old mode must not stay on the terminal.
  s.SetMode(machine::kModeColor80, 25);
  for (int x = 0; x < 80; ++x) s.Put(x, 0, Cell{'x', 0x02});
  r_->Render(s);
  Take();
  ExpectShows(s);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      if (x < 80 && y < 25) continue;
      ASSERT_EQ(term_->At(x, y).cp, uint32_t(' ')) << x << "," << y;
    }
}

TEST_F(RendererTest, RestorePutsModesCursorAndColoursBack) {
  Open(80, 25);
  rows_ = 25;
  TextScreen s;
  s.SetMode(machine::kModeColor80, 25);
  Fill(s);
  s.SetCursorShape(0x20, 0);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  EXPECT_FALSE(term_->CursorShown());
  r_->Restore(true);
  Take();
  EXPECT_TRUE(term_->Faults().empty());
  EXPECT_TRUE(term_->CursorShown());
  EXPECT_TRUE(term_->AttrsReset());
  EXPECT_EQ(term_->X(), 0);
  EXPECT_EQ(term_->Y(), 24);  // below the screen (the last line when it fills the terminal)
  termios now{};
  ASSERT_EQ(tcgetattr(slave_, &now), 0);
  EXPECT_EQ(now.c_lflag, before_.c_lflag);
  EXPECT_EQ(now.c_iflag, before_.c_iflag);
  EXPECT_EQ(now.c_oflag, before_.c_oflag);
  EXPECT_FALSE(r_->TakenOver());
}

// Renderers of one screen keep their own record of what they drew: the sysop's terminal
// drawing after every step and a viewer's renderer drawing once at the end both show the
// whole screen, through writes, scrolls of a window and of the whole width, and a clear.
TEST_F(RendererTest, RenderersAtTheirOwnPaceEachEndWithTheScreen) {
  Open(80, 25);
  rows_ = 25;
  TextScreen s;
  s.SetMode(machine::kModeColor80, 25);
  Fill(s);
  ASSERT_TRUE(r_->TakeOver(s));
  Take();
  TerminalRenderer viewer;
  RefTerminal viewer_term(80, 25);
  viewer.Start(s, 80, 25);
  std::string drawn;
  viewer.TakeOutput(drawn);
  viewer_term.Feed(drawn);
  ExpectOn(viewer_term, s, 0, 25);
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    s.Put(step * 7, step, Cell{uint8_t('a' + step), 0x1E});
    if (step % 2 == 0) s.ScrollUp(0, 0, 79, 24, 1, 0x17);   // a line feed at the bottom
    if (step % 3 == 0) s.ScrollDown(10, 4, 60, 20, 2, 0x4E);  // a window
    if (step == 4) s.ScrollUp(0, 12, 79, 24, 0, 0x07);        // the lower half cleared
    r_->Render(s);
    Take();
    ExpectShows(s);
  }
  viewer.Render(s);
  drawn.clear();
  viewer.TakeOutput(drawn);
  viewer_term.Feed(drawn);
  ExpectOn(viewer_term, s, 0, 25);
  // Nothing left for either: neither draws a byte more.
  r_->Render(s);
  EXPECT_EQ(Take(), "");
  viewer.Render(s);
  drawn.clear();
  viewer.TakeOutput(drawn);
  EXPECT_EQ(drawn, "");
}

}  // namespace

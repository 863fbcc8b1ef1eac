// The child's terminal screen model: what a shell and its programs write lands where a
// terminal puts it, and the drawing for a new viewer brings a blank terminal to the same
// screen.
#include "edge/shell_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using machine::ShellScreen;

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> Rows(const ShellScreen& s, int rows) {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) out.push_back(Trim(s.RowText(r)));
  return out;
}

TEST(ShellScreenTest, OutputLandsWhereATerminalPutsIt) {
  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> rows;  // of a 10 x 4 screen
    int row, col;
  };
  const Case cases[] = {
      {"lines", "$ ls\r\na b\r\n$ ", {"$ ls", "a b", "$"}, 2, 2},
      {"a full line wraps only when more comes", "0123456789", {"0123456789"}, 0, 9},
      {"and then wraps", "0123456789x", {"0123456789", "x"}, 1, 1},
      {"scrolls at the bottom", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, 3, 1},
      {"clear and cursor moves", "junk\x1b[2J\x1b[2;3Hhi\x1b[1;1Htop", {"top", "  hi"}, 0, 3},
      {"erase to the end of the line", "abcdef\x1b[3G\x1b[K", {"ab"}, 0, 2},
      {"backspace and overwrite (readline)", "echo 42\b\b\x1b[K7", {"echo 7"}, 0, 6},
      {"insert and delete characters", "abcd\x1b[2G\x1b[2@X\x1b[1P", {"aXbcd"}, 0, 2},
      {"a scroll region keeps the rows outside it",
       "head\x1b[2;3r\x1b[3;1Hx\r\ny\r\nz\x1b[r\x1b[4;1Hfoot", {"head", "y", "z", "foot"}, 3, 4},
      {"the alternate screen gives the main one back",
       "keep\x1b[?1049hfull screen\x1b[?1049l!", {"keep!"}, 0, 5},
      {"a title and charsets leave nothing", "\x1b]0;title\x07\x1b(Bok\x1b]2;t\x1b\\", {"ok"}, 0, 2},
      {"UTF-8 in pieces", "caf\xc3", {"caf"}, 0, 3},
      {"tabs", "a\tb", {"a       b"}, 0, 9},
  };
  for (const Case& c : cases) {
    ShellScreen s(10, 4);
    s.Feed(c.in.data(), c.in.size());
    std::vector<std::string> want = c.rows;
    want.resize(4);
    EXPECT_EQ(want, Rows(s, 4)) << c.what;
    EXPECT_EQ(c.row, s.CursorRow()) << c.what;
    EXPECT_EQ(c.col, s.CursorCol()) << c.what;
  }
  ShellScreen split(10, 4);
  for (char ch : std::string("caf\xc3\xa9 \x1b[1;31mred")) split.Feed(&ch, 1);
  EXPECT_EQ("café red", Trim(split.RowText(0)));
}

// The drawing, fed to a blank terminal (a model here), gives the same screen, colours
// and cursor: a second drawing from it is the same bytes.
TEST(ShellScreenTest, DrawingBringsABlankTerminalToTheSameScreen) {
  const std::string in =
      "\x1b[1;32muser@host\x1b[0m:\x1b[34m~\x1b[0m$ ls\r\n"
      "\x1b[38;5;208mA\x1b[48;2;1;2;3mB\x1b[7mC\x1b[0m plain\r\n"
      "\x1b[44m\x1b[Kblue row\x1b[0m\r\n$ \x1b[?25l\x1b[31m";
  ShellScreen s(20, 5);
  s.Feed(in.data(), in.size());
  std::string drawn = s.Render(20, 5);
  ShellScreen copy(20, 5);
  copy.Feed(drawn.data(), drawn.size());
  EXPECT_EQ(Rows(s, 5), Rows(copy, 5));
  EXPECT_EQ(s.CursorRow(), copy.CursorRow());
  EXPECT_EQ(s.CursorCol(), copy.CursorCol());
  EXPECT_EQ(drawn, copy.Render(20, 5));
  EXPECT_NE(std::string::npos, drawn.find("\x1b[?25l"));
  // A smaller viewer gets what fits.
  std::string small = s.Render(5, 2);
  ShellScreen cut(5, 2);
  cut.Feed(small.data(), small.size());
  EXPECT_EQ("user@", Trim(cut.RowText(0)));
  EXPECT_EQ("ABC p", Trim(cut.RowText(1)));
}

TEST(ShellScreenTest, AResizeKeepsTheLatestRowsAndTheCursor) {
  ShellScreen s(10, 4);
  const std::string in = "1\r\n2\r\n3\r\n$ x";
  s.Feed(in.data(), in.size());
  s.Resize(6, 2);
  EXPECT_EQ((std::vector<std::string>{"3", "$ x"}), Rows(s, 2));
  EXPECT_EQ(1, s.CursorRow());
  EXPECT_EQ(3, s.CursorCol());
  s.Resize(10, 4);
  EXPECT_EQ((std::vector<std::string>{"3", "$ x", "", ""}), Rows(s, 4));
}

}  // namespace

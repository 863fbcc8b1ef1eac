// The screen dump: R lines of 80 glyphs as UTF-8, then R lines of 160 hex digits, the
// same from the snapshot and from the file written at exit.
#include "edge/screen_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/video.h"

namespace {

using machine::Cell;
using machine::TextScreen;

// Draws a few known cells in the corners of a screen, dumps it and compares chosen lines, for 25,
// 43 and 50 rows. The text is split into lines to check glyphs and attributes, then the same
// screen is written to a temporary file that must match it byte for byte. A path that cannot be
// opened must give false.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> r;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) r.push_back(l);
  return r;
}

TEST(ScreenDump, TextLinesThenAttributeLinesForEachRowCount) {
  for (int rows : {25, 43, 50}) {
    TextScreen s;
    s.SetMode(rows == 25 ? machine::kModeColor80 : machine::kModeColor80 | machine::kModeFont8x8,
              rows);
    s.Put(0, 0, Cell{'K', 0x1E});
    s.Put(79, 0, Cell{0xDB, 0x8C});
    s.Put(1, rows - 1, Cell{0x01, 0xF0});
    s.Put(2, rows - 1, Cell{0x1B, 0x07});  // ESC is a glyph here, never a control
    std::string text = machine::ScreenDumpText(s);
    std::vector<std::string> l = Lines(text);
    ASSERT_EQ(int(l.size()), 2 * rows);
    // Lines gives the same result with or without a last newline, so it is checked here.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(l[0], "K" + std::string(78, ' ') + "\xe2\x96\x88");
    EXPECT_EQ(l[size_t(rows - 1)], " \xe2\x98\xba\xe2\x86\x90" + std::string(77, ' '));
    for (int y = 0; y < rows; ++y) ASSERT_EQ(l[size_t(rows + y)].size(), 160u) << y;
    EXPECT_EQ(l[size_t(rows)].substr(0, 4), "1E07");
    // Two digits per cell put column 78 at offset 156: a blank's 07, then the 8C of column 79.
    EXPECT_EQ(l[size_t(rows)].substr(156), "078C");
    EXPECT_EQ(l[size_t(2 * rows - 1)].substr(0, 6), "07F007");

    char path[] = "/tmp/vantor-dump-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(machine::WriteScreenDump(path, s));
    std::ifstream f(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Removed before the comparison, so a mismatch leaves no file behind.
    unlink(path);
    EXPECT_EQ(file, text) << rows;
  }
}

TEST(ScreenDump, UnwritablePathIsReportedNotFatal) {
  TextScreen s;
  EXPECT_FALSE(machine::WriteScreenDump("/nonexistent-dir/x/dump.txt", s));
}

}  // namespace

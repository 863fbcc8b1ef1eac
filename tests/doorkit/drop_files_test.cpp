/*
 * Feeds in-memory drop files to the two entry points under test: DropKindOf tells the format from
 * the bytes, and ParseTextDropFile fills a caller record, the extras that have no place in it, and
 * an error text. A good DOOR32.SYS constant and a DOOR.SYS builder supply the input, which the
 * tests vary one field at a time. Good files are checked field by field. Malformed ones must
 * return false with a message naming the line and field.
 */
#include "doorkit/drop_files.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// DOOR32.SYS as its layout gives it: comm type, handle, baud, BBS, record, real name,
// alias, security, minutes left, emulation, node.
const char kDoor32[] =
    "2\r\n7\r\n38400\r\nMystic BBS 1.12\r\n42\r\nJo Caller\r\nJoC\r\n55\r\n47\r\n1\r\n3\r\n";

// DOOR.SYS: the 52 lines, the used ones filled in, LF only and blanks around fields.
std::string DoorSys(const std::string& port, const std::string& graphics,
                    const std::string& minutes, const std::string& seconds = "2820") {
  // Slot 0 stays unused so that an index equals the line number in the file. Slots left empty
  // still go out as blank lines, which keeps later fields at their numbers.
  std::string lines[53];
  lines[1] = port;
  lines[2] = "19200";
  lines[3] = "8";
  lines[4] = "2";
  lines[5] = "19200";
  lines[10] = "  Sam Sample  ";
  lines[11] = "Springfield";
  lines[14] = "secret-password-line";  // the password
  lines[15] = "30";
  lines[18] = seconds;
  lines[19] = minutes;
  lines[20] = graphics;
  lines[21] = "24";
  lines[26] = "12";
  lines[35] = "Sy Sop";
  lines[36] = "Sammy";
  std::string out;
  for (int i = 1; i <= 52; ++i) out += lines[i] + "\n";
  return out;
}

TEST(DropFiles, KindIsToldByContent) {
  std::string pce(1704, '\0');
  pce[0] = 9;
  struct Case {
    std::string bytes;
    DropKind kind;
  };
  // A lower-case port and only two lines still count as DOOR.SYS, while ordinary text, zero bytes
  // and an empty file give kNone.
  for (const Case& c : {Case{kDoor32, DropKind::kDoor32}, Case{DoorSys("COM1:", "GR", "47"), DropKind::kDoorSys},
                        Case{"com0\r\n0\r\n", DropKind::kDoorSys}, Case{pce, DropKind::kPceDoor},
                        Case{std::string(100, '\0'), DropKind::kNone},
                        Case{"hello\nworld\n", DropKind::kNone}, Case{"", DropKind::kNone}}) {
    EXPECT_EQ(int(DropKindOf(c.bytes)), int(c.kind)) << c.bytes.substr(0, 20);
  }
}

TEST(DropFiles, Door32FieldsLandInTheCallerRecord) {
  DoorInfoRec info;
  TextDropExtras x;
  std::string error;
  ASSERT_TRUE(ParseTextDropFile(DropKind::kDoor32, kDoor32, info, x, error)) << error;
  EXPECT_EQ(info.UserName().Str(), "Jo Caller");
  EXPECT_EQ(x.alias, "JoC");
  EXPECT_EQ(info.SecLevel(), 55);
  EXPECT_EQ(info.TimeLeft(), 47);
  EXPECT_TRUE(x.time_given);
  EXPECT_TRUE(info.AnsiGraphics());
  EXPECT_EQ(info.NodeNumber(), 3);
  EXPECT_EQ(info.BaudRate(), 38400);
  EXPECT_FALSE(info.LocalLogin());
  EXPECT_EQ(info.ComPort(), 1);
  // Comm type 2 with handle 7 becomes a telnet line on descriptor 7; type 1 below gives the
  // descriptor alone, and type 0 gives a local login with no line.
  EXPECT_EQ(x.line, "fd:7,telnet");

  struct Line {
    const char* file;
    bool local;
    const char* line;
    bool ansi;
  };
  // The same info and x serve each case, so a value left from the previous parse would show up as
  // a wrong result.
  for (Line c : {Line{"1\n9\n9600\nBBS\n1\nA\nB\n10\n5\n0\n1\n", false, "fd:9", false},
                 Line{"0\n0\n0\nBBS\n1\nA\nB\n10\n5\n4\n1\n", true, "", true},
                 // Trailing lines may be missing: no time limit given then.
                 Line{"0\n0\n", true, "", false}}) {
    ASSERT_TRUE(ParseTextDropFile(DropKind::kDoor32, c.file, info, x, error)) << error;
    EXPECT_EQ(info.LocalLogin(), c.local) << c.file;
    EXPECT_EQ(x.line, c.line) << c.file;
    EXPECT_EQ(info.AnsiGraphics(), c.ansi) << c.file;
  }
  // The first parse set this to true, so false after the two-line file shows that parsing resets
  // it.
  EXPECT_FALSE(x.time_given);
}

TEST(DropFiles, DoorSysFieldsLandInTheCallerRecord) {
  DoorInfoRec info;
  TextDropExtras x;
  std::string error;
  ASSERT_TRUE(ParseTextDropFile(DropKind::kDoorSys, DoorSys("COM2:", "GR", "47"), info, x, error))
      << error;
  EXPECT_EQ(info.ComPort(), 2);
  EXPECT_FALSE(info.LocalLogin());
  EXPECT_EQ(info.UserName().Str(), "Sam Sample");
  EXPECT_EQ(info.Location().Str(), "Springfield");
  EXPECT_EQ(info.SecLevel(), 30);
  EXPECT_EQ(info.TimeLeft(), 47);
  EXPECT_TRUE(info.AnsiGraphics());
  EXPECT_EQ(info.PageLength(), 24);
  EXPECT_EQ(info.NodeNumber(), 2);
  EXPECT_EQ(x.sysop, "Sy Sop");
  EXPECT_EQ(x.alias, "Sammy");
  EXPECT_EQ(x.line, "");

  // A host that writes only the first 18 lines: the seconds count, no graphics line.
  std::string short_file = DoorSys("COM1:", "GR", "9", "600");
  size_t cut = 0;
  // Each pass moves cut just past the next newline, so after 18 passes it is the length of the
  // first 18 lines.
  for (int i = 0; i < 18; ++i) cut = short_file.find('\n', cut) + 1;
  short_file.resize(cut);
  struct Case {
    std::string file;
    bool local, ansi;
    int minutes;
  };
  for (const Case& c : {Case{DoorSys("COM0:", "NG", "10"), true, false, 10},
                        Case{DoorSys("com1:", "rip", "10"), false, true, 10},
                        Case{DoorSys("COM1", "7E", "10"), false, false, 10},
                        Case{short_file, false, false, 10}}) {
    ASSERT_TRUE(ParseTextDropFile(DropKind::kDoorSys, c.file, info, x, error)) << error;
    EXPECT_EQ(info.LocalLogin(), c.local) << c.file.substr(0, 6);
    EXPECT_EQ(info.AnsiGraphics(), c.ansi) << c.file.substr(0, 6);
    EXPECT_EQ(info.TimeLeft(), c.minutes);
  }
}

TEST(DropFiles, MalformedFieldIsNamedByLineAndField) {
  struct Case {
    DropKind kind;
    std::string file;
    const char* says;
  };
  std::string door32_bad_time = kDoor32;
  door32_bad_time.replace(door32_bad_time.find("47"), 2, "lots");
  // A host one line off: the password moves into the security level.
  std::string shifted = DoorSys("COM1:", "GR", "1");
  shifted.insert(shifted.find("secret-password-line"), "extra\n");
  std::string echoed = DoorSys("COM1:", "GR", "secret-password-line");
  // Each expected text is only a part of the message, found by search, so some cases stop before
  // the reason.
  for (const Case& c :
       {Case{DropKind::kDoor32, door32_bad_time, "line 9 (time left): \"lots\" is not a number"},
        Case{DropKind::kDoor32, "3\n0\n", "line 1 (comm type): \"3\" is not 0, 1 or 2"},
        Case{DropKind::kDoor32, "2\n", "line 2 (comm or socket handle): \"\" is missing"},
        Case{DropKind::kDoor32, "2\nx\n", "line 2 (comm or socket handle): \"x\" is not a number"},
        Case{DropKind::kDoorSys, DoorSys("COM9:", "GR", "1"), "line 1 (port): \"COM9:\""},
        Case{DropKind::kDoorSys, DoorSys("LPT1:", "GR", "1"), "line 1 (port)"},
        Case{DropKind::kDoorSys, DoorSys("COM1:", "HI", "1"), "line 20 (graphics mode): \"HI\""},
        Case{DropKind::kDoorSys, DoorSys("COM1:", "GR", "ten"),
             "line 19 (minutes remaining): \"ten\" is not a number"},
        Case{DropKind::kDoorSys, shifted,
             "line 15 (security level): the value (not shown: it may be the password of line "
             "14) is not a number"},
        Case{DropKind::kDoorSys, echoed, "line 19 (minutes remaining): the value (not shown"}}) {
    DoorInfoRec info;
    TextDropExtras x;
    std::string error;
    EXPECT_FALSE(ParseTextDropFile(c.kind, c.file, info, x, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Nothing half-read is kept, and the password line is never quoted.
    EXPECT_EQ(info.UserName().Str(), "");
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

}  // namespace

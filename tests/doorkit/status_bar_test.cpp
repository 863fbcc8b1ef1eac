// Status bar pages on the local screen: layout, carets, markers, the window below it.
#include "doorkit/status_bar.h"

#include <algorithm>
#include <cstring>

#include "door_fixture.h"

namespace {

// Draws the bar's pages on the local screen and reads characters and attributes back from it. The
// tests fill DoorInfo or DoorState, draw mostly through ShowBarPage, then check the cells together
// with the page number, the visible flag and the top of the CRT window. Pages 1 to 9 take two rows
// and make the window start at row 3; page 10 removes the bar and gives the rows back. Row returns
// a string indexed from 0 while AttrAt counts columns from 1, so r1[77] and AttrAt(78, 1) are the
// same cell.
class StatusBarTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    CrtClrScr();
  }
};

TEST_F(StatusBarTest, PageOnePadsAndCutsNamesAndShowsMarks) {
  // The name field is 30 wide: 35 letters lose their last five, and "Abc" gains 27 blanks. The
  // brackets therefore keep their columns whatever the length.
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, ShortStr::Repeat('N', 35));
  DoorInfo.SetStr(di::kLocation, di::kLocationSize, "Abc");
  DoorInfo.SetVipUser(true);
  ShowBarPage(1);
  std::string r1 = Row(1);
  EXPECT_EQ(r1.substr(0, 7), " User [");
  EXPECT_EQ(r1.substr(7, 30), std::string(30, 'N'));
  EXPECT_EQ(r1.substr(37, 2), "][");
  EXPECT_EQ(r1.substr(39, 30), "Abc" + std::string(27, ' '));
  EXPECT_EQ(r1[77], char(4)) << "VIP diamond at column 78";
  // The shift binds tighter than the OR: (15 & 7) << 4 is 0x70, and 0x8A | 0x70 gives 0xFA, light
  // green on grey with the blink bit set.
  EXPECT_EQ(AttrAt(78, 1), 0x8A | (15 & 7) << 4);
  // Carets: the name is in the highlight colour on the bar background.
  EXPECT_EQ(AttrAt(8, 1), uint8_t((7 << 4) | 4));
  EXPECT_EQ(AttrAt(2, 1), uint8_t((7 << 4) | 0));
  EXPECT_TRUE(DoorState.BarVisible);
  EXPECT_EQ(DoorState.BarPage, 1);
  EXPECT_EQ(CrtWindowTop(), 3);
}

TEST_F(StatusBarTest, PageTwoNumbers) {
  // Byte counts show as whole millions, cut and not rounded, so 1999999 gives 1. They are also
  // taken as signed 32-bit values: 3000000000 - 4294967296 = -1294967296, which shows as -1294.
  DoorInfo.SetU32(di::kUpBytes, 1999999);
  DoorInfo.SetU32(di::kDownBytes, 3000000000u);
  DoorInfo.SetU16(di::kSecLevel, 20);
  machine::LocalDateTime now = machine::LocalNow();
  // A call that starts in the current minute has used no time, so the bar shows the bare limit,
  // -5, padded to three columns.
  DoorState.StartHour = uint16_t(now.hour);
  DoorState.StartMinute = uint16_t(now.minute);
  DoorState.TimeLimit = -5;
  DoorState.DropFileRead = true;
  ShowBarPage(2);
  std::string r1 = Row(1), r2 = Row(2);
  EXPECT_EQ(r1.substr(0, 12), " LvL [ 20] U");
  EXPECT_NE(r1.find("/    1] Posted"), std::string::npos) << r1;
  EXPECT_NE(r2.find("/-1294] Recived"), std::string::npos) << r2;
  EXPECT_EQ(r2.substr(0, 10), " Min [ -5]") << r2;
}

TEST_F(StatusBarTest, MinutesLeftWithoutADropFileShowNoFigure) {
  // A run without a drop file has no time limit: the clock since midnight against a
  // limit of 0 is not shown, and the rest of the line keeps its columns.
  machine::UseVirtualClock([] {
    // At 3:23 the clock stands at 203 minutes, so a computed figure would be -203, four characters
    // in a field of three.
    machine::LocalDateTime t;
    t.year = 1997; t.month = 1; t.day = 5;
    t.hour = 3; t.minute = 23;
    return t;
  }());
  ShowBarPage(2);
  std::string r2 = Row(2);
  EXPECT_EQ(r2.substr(0, 19), " Min [---] DL(#/Mb)") << r2;
  EXPECT_EQ(AttrAt(7, 2), uint8_t((7 << 4) | 4));
}

TEST_F(StatusBarTest, RemoveAndRestoreMoveTheWindowAndCursor) {
  // CrtGotoXY counts from 1 within the window and CursorY from 0 on the whole screen, so row 10
  // reads back as 9 while the window is full height.
  CrtGotoXY(5, 10);
  ShowBarPage(9);
  EXPECT_EQ(CrtWindowTop(), 3);
  // The cursor stays at the same place on the screen.
  EXPECT_EQ(machine::Screen().CursorY(), 9);
  ShowBarPage(10);
  EXPECT_FALSE(DoorState.BarVisible);
  // Removing the bar clears only the visible flag; BarPage still names the last page drawn.
  EXPECT_EQ(DoorState.BarPage, 9);
  EXPECT_EQ(CrtWindowTop(), 1);
  EXPECT_EQ(machine::Screen().CursorY(), 9);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  ShowBarPage(1);
  EXPECT_EQ(CrtWindowTop(), 3);
  ShowBarPage(11);  // nothing
  EXPECT_EQ(DoorState.BarPage, 1);
}

TEST_F(StatusBarTest, TitlePageAndAboutLine) {
  DoorState.DoorTitle = "Hello title";
  ShowBarPage(9);
  EXPECT_EQ(Row(1).substr(0, 11), "Hello title");
  std::string r2 = Row(2);
  EXPECT_EQ(r2.substr(0, 2), std::string(2, char(196)));
  EXPECT_NE(r2.find("VANTOR"), std::string::npos);
  EXPECT_NE(r2.find("2.67"), std::string::npos);
}

TEST_F(StatusBarTest, MonochromeMarkerMapping) {
  DoorState.MonoScreen = true;
  // Monochrome drops the given colours: the blinking 0x8C becomes 0x8F, blinking white on black,
  // and the plain 3 on 7 becomes 0x70, black on grey.
  DrawBarText(0x8C, 15, 10, 1, "x");
  EXPECT_EQ(AttrAt(10, 1), 0x8F);
  DrawBarText(3, 7, 11, 1, "y");
  EXPECT_EQ(AttrAt(11, 1), 0x70);
  DrawBarText(3, 7, 11, 3, "z");  // outside the bar
  EXPECT_NE(Row(3)[10], 'z');
}
}  // namespace

namespace {
// Adds nothing to the fixture; it only groups the page-wide tests under a suite name of their own.
class StatusBarPagesTest : public StatusBarTest {};

TEST_F(StatusBarPagesTest, DataAndHelpPagesFitTheirWidths) {
  DoorInfo.SetStr(di::kLastDate, di::kLastDateSize, "01-05-97");
  DoorInfo.SetStr(di::kFirstDate, di::kFirstDateSize, "12-24-96");
  DoorInfo.SetStr(di::kLastTime, di::kLastTimeSize, "14:03:27");
  DoorInfo.SetStr(di::kBirthDate, di::kBirthDateSize, "07-04-70");
  struct Case {
    int page;
    size_t width;  // the last column written on either row: exactly for data, at most for help
    const char* row1_start;
    const char* row2_start;
  } cases[] = {
      {3, 79, " UL Week [          0]      UL Month [", " DL Week [          0]      UL Month ["},
      {4, 79, " Baud rate  [    0] Top UL CPS [   0] Lastdate [01-05-97] First date [12-24-96]",
       " Lock rate [     0] Top DL CPS [   0] Lasttime [14:03:27] Birthdate  [07-04-70]"},
      {5, 77, " Alt: [C]hat    Send [G]arbage", "      [T]ype File    [Z]end File"},
      {6, 77, " Shift: [\x18] Inc Time 1 Min", "        [\x19] Dec Time 1 Min"},
      {7, 77, " Shift: [Insert] Toggle Vip  User", "        [Delete] Toggle Kill User"},
      {8, 77, " [F1]..[F4] Information", " [F7] Help: Ins/Home/Del/End Keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ShowBarPage(uint8_t(c.page));
    std::string r1 = Row(1), r2 = Row(2);
    EXPECT_EQ(r1.substr(0, strlen(c.row1_start)), c.row1_start);
    EXPECT_EQ(r2.substr(0, strlen(c.row2_start)), c.row2_start);
    // The index of the last non-blank character plus one is its screen column; the wider of the
    // two rows counts.
    size_t used = std::max(r1.find_last_not_of(' '), r2.find_last_not_of(' ')) + 1;
    if (c.page <= 4) {
      EXPECT_EQ(used, c.width);
    } else {
      EXPECT_LE(used, c.width);
    }
    EXPECT_FALSE(DoorState.BarFlashOn) << "each line ends in the normal colour";
  }
}

TEST_F(StatusBarPagesTest, RedrawingAShownBarKeepsTheWindowAndCursor) {
  CrtGotoXY(7, 12);
  ShowBarPage(1);
  // Taken after the first draw, because that one moves the window; the later draws, including page
  // 1 again, must not shift anything.
  int x = machine::Screen().CursorX(), y = machine::Screen().CursorY();
  for (int n : {1, 2, 5}) {
    ShowBarPage(uint8_t(n));
    EXPECT_EQ(machine::Screen().CursorX(), x);
    EXPECT_EQ(machine::Screen().CursorY(), y);
    EXPECT_EQ(CrtWindowTop(), 3);
  }
  // Output below the bar scrolls the window only: the bar stays.
  std::string r1 = Row(1);
  // Forty lines overfill the 23 rows from 3 to 25, so the window has to scroll.
  for (int i = 0; i < 40; ++i) CrtWrite(std::string_view("scrolling\r\n"));
  EXPECT_EQ(Row(1), r1);
}
}  // namespace

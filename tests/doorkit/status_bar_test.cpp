// Status bar pages on the local screen: layout, carets, markers, the window below it.
#include "doorkit/status_bar.h"

#include "door_fixture.h"

namespace {

class StatusBarTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    CrtClrScr();
  }
};

TEST_F(StatusBarTest, PageOnePadsAndCutsNamesAndShowsMarks) {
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
  EXPECT_EQ(AttrAt(78, 1), 0x8A | (15 & 7) << 4);
  // Carets: the name is in the highlight colour on the bar background.
  EXPECT_EQ(AttrAt(8, 1), uint8_t((7 << 4) | 4));
  EXPECT_EQ(AttrAt(2, 1), uint8_t((7 << 4) | 0));
  EXPECT_TRUE(DoorState.BarVisible);
  EXPECT_EQ(DoorState.BarPage, 1);
  EXPECT_EQ(CrtWindowTop(), 3);
}

TEST_F(StatusBarTest, PageTwoNumbers) {
  DoorInfo.SetU32(di::kUpBytes, 1999999);
  DoorInfo.SetU32(di::kDownBytes, 3000000000u);
  DoorInfo.SetU16(di::kSecLevel, 20);
  machine::LocalDateTime now = machine::LocalNow();
  DoorState.StartHour = uint16_t(now.hour);
  DoorState.StartMinute = uint16_t(now.minute);
  DoorState.TimeLimit = -5;
  ShowBarPage(2);
  std::string r1 = Row(1), r2 = Row(2);
  EXPECT_EQ(r1.substr(0, 12), " LvL [ 20] U");
  EXPECT_NE(r1.find("/    1] Posted"), std::string::npos) << r1;
  EXPECT_NE(r2.find("/-1294] Recived"), std::string::npos) << r2;
  EXPECT_EQ(r2.substr(0, 10), " Min [ -5]") << r2;
}

TEST_F(StatusBarTest, RemoveAndRestoreMoveTheWindowAndCursor) {
  CrtGotoXY(5, 10);
  ShowBarPage(9);
  EXPECT_EQ(CrtWindowTop(), 3);
  // The cursor stays at the same place on the screen.
  EXPECT_EQ(machine::Screen().CursorY(), 9);
  ShowBarPage(10);
  EXPECT_FALSE(DoorState.BarVisible);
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
  DrawBarText(0x8C, 15, 10, 1, "x");
  EXPECT_EQ(AttrAt(10, 1), 0x8F);
  DrawBarText(3, 7, 11, 1, "y");
  EXPECT_EQ(AttrAt(11, 1), 0x70);
  DrawBarText(3, 7, 11, 3, "z");  // outside the bar
  EXPECT_NE(Row(3)[10], 'z');
}
}  // namespace

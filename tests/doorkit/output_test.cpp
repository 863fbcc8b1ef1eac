// The output pipeline on the caller's line and the local screen.
#include "doorkit/output.h"

#include "door_fixture.h"

namespace {

class OutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    FakeLine::Install();
  }
};

TEST_F(OutputTest, LineEndAddedAfterTranslationAndCut) {
  DoorWriteLn(ShortStr::Repeat('a', 254));
  EXPECT_EQ(FakeLine::sent, std::string(254, 'a') + "\r");
  FakeLine::sent.clear();
  DoorWriteLn(ShortStr::Repeat('a', 255));
  EXPECT_EQ(FakeLine::sent, std::string(255, 'a'));
}

TEST_F(OutputTest, CarrierCheckedEvenForEmptyText) {
  FakeLine::carrier = false;
  EXPECT_EQ(ExitCodeOf([] { DoorWrite(""); }), 99);
  EXPECT_EQ(FakeLine::sent, "");
  DoorState.CarrierCheck = false;
  DoorWrite("x");
  EXPECT_EQ(FakeLine::sent, "x");
}

TEST_F(OutputTest, CarrierLostWhileOutputIsHeldEndsWith99) {
  // The carrier goes after the door has started waiting for room.
  static int polls;
  polls = 0;
  PortOps.TransmitReady = [](PortRec*) {
    if (++polls == 3) FakeLine::carrier = false;
    return false;
  };
  EXPECT_EQ(ExitCodeOf([] { DoorWrite("held"); }), 99);
}

TEST_F(OutputTest, CommandsAndColoursFollowAnsiOn) {
  DoorState.AnsiOn = false;
  DoorForeColor(7);
  DoorBackColor(1);
  EXPECT_EQ(FakeLine::sent, "");
  DoorGotoXY(27, 10);
  DoorClearScreen();
  DoorSaveCursor();
  DoorRestoreCursor();
  EXPECT_EQ(FakeLine::sent, "\x1b[10;27H\x1b[2J\x1b[s\x1b[u");
  FakeLine::sent.clear();
  DoorState.AnsiOn = true;
  DoorForeColor(15);
  DoorBackColor(1);
  DoorForeColor(140);
  EXPECT_EQ(FakeLine::sent, "\x1b[0;1;37m\x1b[44m\x1b[5;1;31m");
}

TEST_F(OutputTest, QuietModeRemovesBellsFromBothScreens) {
  DoorState.QuietMode = true;
  DoorWrite("ab\a\a");
  EXPECT_EQ(FakeLine::sent, "ab");
  EXPECT_EQ(Row(1).substr(0, 3), "ab ");
}

TEST_F(OutputTest, TranslatorsRunOnlyWhenSwitchedOn) {
  DoorState.AnsiOn = true;
  DoorState.PipeCodes = false;
  DoorWrite("a|07b");
  EXPECT_EQ(FakeLine::sent, "a|07b");
  FakeLine::sent.clear();
  DoorState.PipeCodes = true;
  DoorWrite("a|07b@X1Fc");
  EXPECT_EQ(FakeLine::sent, "a\x1b[0;37mb\x1b[0;1;44mc");
  FakeLine::sent.clear();
  DoorState.AtCodes = false;
  DoorWrite("@X1F");
  EXPECT_EQ(FakeLine::sent, "@X1F");
}

TEST_F(OutputTest, PipeColorOnlyWithAnsi) {
  PipeColor(7, 0);
  EXPECT_EQ(FakeLine::sent, "");
  DoorState.AnsiOn = true;
  DoorState.PipeCodes = false;
  PipeColor(7, 1);
  EXPECT_EQ(FakeLine::sent, "\x1b[0;37m\x1b[44m");
  EXPECT_FALSE(DoorState.PipeCodes);
}

TEST_F(OutputTest, LocalModeSendsNothing) {
  DoorState.LocalMode = true;
  DoorWriteLn("hello");
  EXPECT_EQ(FakeLine::sent, "");
  EXPECT_EQ(Row(1).substr(0, 5), "hello");
}

TEST_F(OutputTest, SaveAndRestoreLocalCursor) {
  CrtGotoXY(12, 7);
  TextAttr = 0x1E;
  SaveLocalCursor();
  CrtGotoXY(1, 1);
  TextAttr = 0x07;
  RestoreLocalCursor();
  EXPECT_EQ(CrtWhereX(), 12);
  EXPECT_EQ(CrtWhereY(), 7);
  EXPECT_EQ(TextAttr, 0x1E);
}
}  // namespace

// The output pipeline on the caller's line and the local screen.
#include "doorkit/output.h"

#include <functional>
#include <vector>

#include "door_fixture.h"
#include "edge/signals.h"

namespace {

// Drives the door's output calls and compares the bytes captured in FakeLine::sent, and at times
// the local screen row, with what is expected. The fixture installs the fake line before each
// test. Captured bytes pile up from call to call, so a test with several steps clears them in
// between.
class OutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    FakeLine::Install();
  }
};

// What the caller and the sysop have after a write: the bytes sent, every cell of the
// local screen, its cursor and colour, the emulator's state, and the exit code if the
// write ended the program.
struct Outcome {
  std::string sent;
  std::vector<uint16_t> cells;
  int x = 0, y = 0;
  uint8_t attr = 0;
  AnsiParserState state = AnsiParserState::Normal;
  std::string pending;
  int exitCode = -1;
  bool operator==(const Outcome&) const = default;
};

// Runs write from the same start each time: a screen with a line of text, the cursor at
// (x, y), the emulator in the state prefix leaves it, the line taking every byte.
Outcome WriteFromStart(const std::function<void()>& write, int x, int y, const std::string& prefix) {
  CrtTextMode(kCrtCO80);
  AnsiReset();
  AnsiBold = AnsiBlink = AnsiReverse = false;
  AnsiSavedX = 1;
  AnsiSavedY = 0;
  TextAttr = 0x1E;
  CrtWrite(std::string_view("on the screen before"));
  CrtGotoXY(x, y);
  AnsiWrite(ShortStr(prefix));
  FakeLine::Install();
  DoorState.CarrierCheck = false;
  Outcome o;
  try {
    write();
  } catch (const HaltCalled& h) {
    o.exitCode = h.code;
  }
  o.sent = FakeLine::sent;
  const machine::TextScreen& s = machine::Screen();
  for (int row = 0; row < s.Rows(); ++row)
    for (int col = 0; col < 80; ++col) {
      machine::Cell c = s.Get(col, row);
      o.cells.push_back(uint16_t(c.ch | c.attr << 8));
    }
  o.x = CrtWhereX();
  o.y = CrtWhereY();
  o.attr = TextAttr;
  o.state = AnsiState;
  o.pending = std::string(AnsiPending.View());
  return o;
}

// Each byte as a DoorWrite of its own.
void ByteByByte(const std::string& bytes) {
  for (char c : bytes) DoorWrite(ShortStr::Char(c));
}

// Text in runs gives the caller and the local screen what a write of each byte alone
// gives: across controls, sequences whole, cut or rejected (with bells among their
// characters), codes that are not translated, the right edge and the bottom line.
TEST_F(OutputTest, RawWriteIsEachByteWrittenAlone) {
  const std::string E = "\x1b";
  const std::string texts[] = {
      "plain text",
      "a\rb\nc\bd\ae\ff" + std::string(1, '\0') + "g\x1a\xff\x80",
      E + "[1;31mred" + E + "[0m " + E + "[2;3H" + E + "[K" + E + "[s" + E + "[u",
      E + "[1;2;3;4;5;6m" + E + "x" + E + "[\a" + E + "\a" + E + "[12345678m" + E,
      "|07 |1 @USERNAME@ @X0F @",
      std::string(100, 'w') + "\r\n" + std::string(85, 'v'),
  };
  const struct {
    int x, y;
    std::string prefix;
  } starts[] = {{1, 1, ""}, {75, 25, ""}, {80, 25, ""}, {40, 25, E + "[3"}, {1, 25, E}};
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, "Sam");
  for (bool quiet : {false, true})
    for (bool local : {false, true})
      for (const std::string& t : texts)
        for (const auto& st : starts) {
          auto each = [&] {
            DoorState.QuietMode = quiet;
            DoorState.LocalMode = local;
            ByteByByte(t);
          };
          auto raw = [&] {
            DoorState.QuietMode = quiet;
            DoorState.LocalMode = local;
            EXPECT_EQ(DoorWriteRaw(t), t.size());
          };
          Outcome want = WriteFromStart(each, st.x, st.y, st.prefix);
          EXPECT_TRUE(WriteFromStart(raw, st.x, st.y, st.prefix) == want)
              << "quiet " << quiet << " local " << local << " at " << st.x << "," << st.y
              << " after " << st.prefix.size() << " bytes: " << t;
        }
}

// The caller's line stops taking bytes in mid-text: the wait comes at the same byte with
// the same local screen, and a Ctrl-Break or a lost carrier at that point ends things
// where writing each byte alone ends them.
TEST_F(OutputTest, RawWriteWaitsAndStopsWhereEachByteAloneDoes) {
  static int polls, stallAt;
  static bool breakInWait;
  static std::string screenAtWait;
  static int carrierReads, carrierGoneAt;
  const std::string text = "first\a second " + std::string(90, 'z') + " third";
  for (int stall : {1, 3, 6, 7, 50})
    for (bool brk : {false, true}) {
      auto setUp = [=] {
        polls = 0;
        stallAt = stall;
        breakInWait = brk;
        screenAtWait.clear();
        // No room at the byte's first look; the next look is from the wait, where the
        // sysop sees the screen and may press Ctrl-Break.
        PortOps.TransmitReady = [](PortRec*) {
          if (++polls == stallAt) return false;
          if (polls == stallAt + 1) {
            screenAtWait = Row(1) + Row(2);
            if (breakInWait) machine::RaiseBreak();
          }
          return true;
        };
      };
      std::string sawEach;
      Outcome want = WriteFromStart([&] { setUp(); ByteByByte(text); sawEach = screenAtWait; }, 1, 1, "");
      EXPECT_EQ(want.exitCode, brk ? 255 : -1);
      std::string sawRaw;
      Outcome got = WriteFromStart([&] { setUp(); DoorWriteRaw(text); sawRaw = screenAtWait; }, 1, 1, "");
      EXPECT_TRUE(got == want) << "stalled at byte " << stall << (brk ? " with a break" : "");
      EXPECT_EQ(sawRaw, sawEach) << "stalled at byte " << stall;
    }
  // The carrier watched and lost at a byte: the bytes before it went, and no more.
  for (int gone : {1, 2, 6, 12}) {
    size_t wrote = 0;
    Outcome got = WriteFromStart([&] {
      carrierReads = 0;
      carrierGoneAt = gone;
      DoorState.CarrierCheck = true;
      PortOps.GetModemStatus = [](PortRec*) -> uint8_t {
        return ++carrierReads < carrierGoneAt ? 0xB0 : 0x30;
      };
      wrote = DoorWriteRaw(text);
    }, 1, 3, "");
    const std::string went = text.substr(0, size_t(gone - 1));
    EXPECT_EQ(wrote, went.size());
    EXPECT_EQ(got.sent, went);
    std::string shown = went;
    std::erase(shown, '\a');
    EXPECT_EQ(Row(3), shown + std::string(80 - shown.size(), ' ')) << "carrier gone at " << gone;
  }
}

TEST_F(OutputTest, LineEndAddedAfterTranslationAndCut) {
  // The text takes 254 of the 255 characters, so the CR still fits and the LF is cut off. With 255
  // nothing of the line end is left.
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
  // The carrier is still down here, so the x gets out only because the check is off.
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
    // The port is never ready, so only the carrier drop on the third poll can end the wait.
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
  // 140 is 128 + 8 + 4: blink, bright and red, hence 5;1;31.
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
  // Both values are moved away first, or the checks below would pass without a restore.
  CrtGotoXY(1, 1);
  TextAttr = 0x07;
  RestoreLocalCursor();
  EXPECT_EQ(CrtWhereX(), 12);
  EXPECT_EQ(CrtWhereY(), 7);
  EXPECT_EQ(TextAttr, 0x1E);
}
}  // namespace

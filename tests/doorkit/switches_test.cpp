// The two switch passes, the help screen and the start-up errors.
#include "doorkit/switches.h"

#include <vector>

#include "door_fixture.h"

namespace {

// Each test hands a command line to Args, runs one of the two passes and then looks at the door's
// state, the exit code or the local screen.
class SwitchesTest : public DoorTest {
 protected:
  // The program name goes in front as argument 0. The pointer array is kept in argv_ so that it
  // outlives this call and is still there when a pass runs.
  void Args(std::vector<const char*> a) {
    a.insert(a.begin(), "keopager");
    argv_.assign(a.begin(), a.end());
    rt::SetCommandLine(int(argv_.size()), const_cast<char**>(argv_.data()));
  }
  std::vector<const char*> argv_;
};

// Order matters: "x" before "-?" ends with 1, while "-Q" before it still reaches the help and ends
// with 0.
TEST_F(SwitchesTest, EarlyPassExitCodes) {
  struct Case {
    std::vector<const char*> args;
    int code;  // -1: no exit
  } cases[] = {
      {{}, -1},           {{"x"}, 1},         {{"-"}, 1},        {{"-Z"}, -1},
      {{"-?"}, 0},        {{"/?", "x"}, 0},   {{"x", "-?"}, 1},  {{"-Q", "-?"}, 0},
      {{"-N12"}, 2},      {{"-N:5"}, 2},      {{"-N5"}, -1},     {{"/n"}, -1},
      {{"--help"}, 0},    {{"-Q", "--help"}, 0}, {{"x", "--help"}, 1}, {{"--HELP"}, -1},
  };
  for (const Case& c : cases) {
    // Without this, a node or quiet setting from one row would carry into the next.
    ResetDoorStateForTests();
    Args(c.args);
    int code = -1;
    try {
      ReadSwitchesEarly();
    } catch (const HaltCalled& h) {
      code = h.code;
    }
    EXPECT_EQ(code, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
  }
}

TEST_F(SwitchesTest, NodeAndQuietAndDirectVideo) {
  Args({"-N7", "/q", "-d"});
  ReadSwitchesEarly();
  EXPECT_EQ(DoorState.Node, 7);
  EXPECT_TRUE(DoorState.QuietMode);
  EXPECT_FALSE(DirectVideo);
  DirectVideo = true;
  Args({"-Nx"});
  // Node still holds 7 from the first pass, so the 0 shows that -Nx overwrites it.
  ReadSwitchesEarly();
  EXPECT_EQ(DoorState.Node, 0);
}

TEST_F(SwitchesTest, LatePassOverridesDropFile) {
  // These start opposite to what is expected below, so a switch that did nothing would fail.
  DoorState.AnsiOn = true;
  DoorState.LocalMode = false;
  DoorState.TimeLimitOn = true;
  Args({"-ANSI", "-L", "-t", "-c", "-i"});
  ReadSwitchesLate();
  EXPECT_FALSE(DoorState.AnsiOn);
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.TimeLimitOn);
  EXPECT_FALSE(DoorState.CarrierCheck);
}

TEST_F(SwitchesTest, ErrorReportText) {
  Args({"-N12"});
  try {
    ReadSwitchesEarly();
  } catch (const HaltCalled&) {
  }
  std::string screen;
  for (int y = 1; y <= 8; ++y) screen += Row(y) + "\n";
  EXPECT_NE(screen.find("VANTOR 2.67: Abnormal termination."), std::string::npos) << screen;
  EXPECT_NE(screen.find("ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"),
            std::string::npos);
  EXPECT_NE(screen.find("Use /? or -? for help with command line switches..."), std::string::npos);
}

TEST_F(SwitchesTest, HelpFooterIs79Characters) {
  Args({"-?"});
  try {
    ReadSwitchesEarly();
  } catch (const HaltCalled&) {
  }
  std::string footer = Row(14);
  // Index 0 is column 1: 1 blank, 25 line characters, 29 from bracket to bracket and 24 more make
  // 79, leaving column 80 blank.
  EXPECT_EQ(footer[0], ' ');
  EXPECT_EQ(footer.substr(1, 25), std::string(25, char(196)));
  EXPECT_EQ(footer[26], '[');
  EXPECT_EQ(footer.substr(55, 24), std::string(24, char(196)));
  EXPECT_EQ(footer[54], ']');
  EXPECT_EQ(footer[79], ' ');
}
}  // namespace

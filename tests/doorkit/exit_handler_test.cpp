// The exit handler's run-time error report and its end-of-program duties.
#include "doorkit/exit_handler.h"

#include "door_fixture.h"
#include "doorkit/output.h"

namespace {

class ExitHandlerTest : public DoorTest {};

TEST_F(ExitHandlerTest, ClassesAndMessages) {
  struct Case {
    int n;
    const char* cls;
    const char* msg;
  } cases[] = {{2, "DOS ERROR", "File not found"},
               {107, "I/O ERROR", "Unkown."},
               {152, "CRITICAL ERROR", "Drive not ready"},
               {200, "FATAL ERROR", "Division by zero"},
               {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
               {0, "UNKNOWN ERROR", "Unkown."},
               {250, "UNKNOWN ERROR", "Unkown."}};
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorClassText(uint8_t(c.n)), c.cls) << c.n;
    EXPECT_EQ(ErrorMessageText(uint8_t(c.n)), c.msg) << c.n;
  }
}

TEST_F(ExitHandlerTest, RunTimeErrorReportedOnBothScreensAndTurnedIntoExitZero) {
  FakeLine::Install();
  DoorState.AnsiOn = true;
  rt::ExitProc = DoorExitHandler;
  DoorState.PrevExitProc = nullptr;
  DoorState.StartMode = LastMode;  // as remembered at start-up: the report stays on screen
  int code = ExitCodeOf([] { rt::RunErrorAt(200, 0x00012345); });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(rt::ErrorAddrSet);
  const std::string& out = FakeLine::sent;
  EXPECT_NE(out.find("  * VANTOR has trapped a runtime error."), std::string::npos);
  EXPECT_NE(out.find("  FATAL ERROR: Division by zero at "), std::string::npos) << out;
  EXPECT_NE(out.find("[ ERROR INFORMATION ]" + std::string(37, char(196))), std::string::npos);
  std::string screen;
  for (int y = 1; y <= 25; ++y) screen += Row(y) + "\n";
  EXPECT_NE(screen.find("FATAL ERROR: Division by zero at "), std::string::npos) << screen;
}

TEST_F(ExitHandlerTest, NormalEndRestoresScreenAndKeepsCode) {
  DoorState.StartMode = 3;
  DoorState.StartAttr = 0x1F;
  CrtTextMode(kCrtCO80 | kCrtFont8x8);
  rt::ExitProc = DoorExitHandler;
  EXPECT_EQ(ExitCodeOf([] { rt::Halt(7); }), 7);
  EXPECT_EQ(LastMode, kCrtCO80);
  EXPECT_EQ(TextAttr, 0x1F);
  EXPECT_EQ(machine::Screen().Rows(), 25);
}

TEST_F(ExitHandlerTest, CarrierLossDuringReportEndsWith99AndChainGoesOn) {
  FakeLine::Install();
  FakeLine::carrier = false;
  static bool prev_ran;
  prev_ran = false;
  DoorState.PrevExitProc = [] { prev_ran = true; };
  rt::ExitProc = DoorExitHandler;
  EXPECT_EQ(ExitCodeOf([] { rt::RunErrorAt(201, 0x10); }), 99);
  EXPECT_TRUE(prev_ran);
}
}  // namespace

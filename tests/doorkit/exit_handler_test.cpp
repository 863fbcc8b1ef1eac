// The exit handler's run-time error report and its end-of-program duties.
#include "doorkit/exit_handler.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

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

// Failures of the program itself, each in a child process: the processor's faults and the
// C++ failures a run time maps to its error numbers. The exit chain runs from the signal
// handler or std::terminate; at its end the halt hook shows on stderr what the caller
// received, what the local screen holds, and whether the address resolves to the code
// that failed.
namespace trap {
uintptr_t g_lo, g_hi;  // the failing function's offsets in the executable

__attribute__((noinline)) void DivideByZero() {
#if defined(__x86_64__)
  int a = 1, b = 0;
  asm volatile("cltd; idivl %1" : "+a"(a) : "r"(b) : "edx", "cc");
#else
  raise(SIGFPE);
#endif
}
__attribute__((noinline)) void WriteThroughNull() {
#if defined(__x86_64__)
  asm volatile("movl $1, (%0)" : : "r"(uintptr_t(0)) : "memory");
#else
  raise(SIGSEGV);
#endif
}
[[noreturn]] void OutOfRange() {
  std::vector<int> v;
  (void)v.at(3);
  abort();
}
[[noreturn]] void BadAlloc() { throw std::bad_alloc(); }
void NewHandlerCalled() { std::get_new_handler()(); }

uintptr_t Offset(void (*fn)()) {
  Dl_info info{};
  uintptr_t a = reinterpret_cast<uintptr_t>(fn);
  if (dladdr(reinterpret_cast<void*>(a), &info) && info.dli_fbase)
    a -= reinterpret_cast<uintptr_t>(info.dli_fbase);
  return a;
}

void ShowWhatHappened(int code) {
  uintptr_t at = (uintptr_t(rt::ErrorSeg) << 16) | rt::ErrorOfs;
  std::string screen;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 80; ++x) screen.push_back(char(machine::Screen().Get(x, y).ch));
    screen += "\n";
  }
  fprintf(stderr, "caller:[%s]\nlocal:[%s]\ncode %d, address %s\n", FakeLine::sent.c_str(),
          screen.c_str(), code, at >= g_lo && at < g_hi ? "in the failing code" : "elsewhere");
}

// An exception leaving this ends the program through std::terminate, as it would in the
// door; gtest would otherwise catch it.
void Unguarded(void (*fn)()) noexcept { fn(); }

void Fail(void (*fn)(), bool pinpoint) {
  FakeLine::Install();
  DoorState.AnsiOn = true;
  DoorState.StartMode = LastMode;
  rt::ExitProc = DoorExitHandler;
  DoorState.PrevExitProc = nullptr;
  // Faults are pinned to the instruction; other failures only to the executable.
  g_lo = pinpoint ? Offset(fn) : 0;
  g_hi = pinpoint ? g_lo + 64 : UINTPTR_MAX;
  rt::SetHaltHook(ShowWhatHappened);
  Unguarded(fn);
}
}  // namespace trap

TEST_F(ExitHandlerTest, ProgramFailuresEndThroughTheReportWithExitZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*fn)();
    bool pinpoint;
    const char* line;
  } cases[] = {
      {trap::DivideByZero, true, "FATAL ERROR: Division by zero"},
      {trap::WriteThroughNull, true, "FATAL ERROR: Bad pointer operation"},
      {trap::OutOfRange, false, "FATAL ERROR: Range check"},
      {trap::BadAlloc, false, "FATAL ERROR: Heap overflow \\(Not enough memory to run\\)"},
      {trap::NewHandlerCalled, false, "FATAL ERROR: Heap overflow \\(Not enough memory to run\\)"},
  };
  for (const Case& c : cases) {
    // Both screens carry the line; the address is two groups of four hex digits.
    std::string info = std::string("  ") + c.line + " at [0-9A-F]{4}:[0-9A-F]{4}";
    std::string want = "caller:\\[.*" + info + ".*\\]\nlocal:\\[.*" + info +
                       ".*\\]\ncode 0, address in the failing code";
    EXPECT_EXIT(trap::Fail(c.fn, c.pinpoint), ::testing::ExitedWithCode(0), want) << c.line;
  }
}
}  // namespace

// The exit chain: every handler runs once, in order, a Halt inside a handler abandons it
// and goes on with the rest, and a run-time error keeps its number and address.
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Exercises the exit chain without ending the process: the halt hook throws Ended, and Run catches
// it and returns its code. A handler puts back the ExitProc saved before it was installed, which
// steps the chain to the next one, while g_trace records who ran.
struct Ended {
  int code;
};
std::string g_trace;
rt::ExitProcFn g_saved_a, g_saved_b;

void HandlerA() {
  rt::ExitProc = g_saved_a;
  g_trace += "A";
}
void HandlerB() {
  rt::ExitProc = g_saved_b;
  g_trace += "B";
}
// The link is restored before Halt, so the chain goes on behind this handler instead of entering
// it again.
void HandlerHalting() {
  rt::ExitProc = g_saved_b;
  g_trace += "H";
  rt::Halt(99);
  g_trace += "never";
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    rt::ExitProc = nullptr;
    rt::ErrorAddrSet = false;
    rt::SetHaltHook([](int code) { throw Ended{code}; });
  }
  int Run(void (*f)()) {
    try {
      f();
    } catch (const Ended& e) {
      return e.code;
    }
    // Reached only when f returns without the hook having been called.
    return -1;
  }
};

TEST_F(RuntimeTest, ChainRunsNewestFirstOnce) {
  g_saved_a = nullptr;
  rt::ExitProc = HandlerA;
  g_saved_b = rt::ExitProc;
  rt::ExitProc = HandlerB;
  EXPECT_EQ(Run([] { rt::Halt(3); }), 3);
  EXPECT_EQ(g_trace, "BA");
  EXPECT_EQ(rt::ExitProc, nullptr);
}

TEST_F(RuntimeTest, HaltInsideHandlerContinuesChain) {
  g_saved_a = nullptr;
  rt::ExitProc = HandlerA;
  g_saved_b = rt::ExitProc;
  rt::ExitProc = HandlerHalting;
  // The error starts the chain, HandlerHalting replaces code 200 with 99, and HandlerA still runs.
  EXPECT_EQ(Run([] { rt::RunError(200); }), 99);
  EXPECT_EQ(g_trace, "HA");
  EXPECT_FALSE(rt::ErrorAddrSet) << "an explicit end is not a run-time error";
}

TEST_F(RuntimeTest, RunErrorKeepsNumberAndAddress) {
  EXPECT_EQ(Run([] { rt::RunErrorAt(201, 0x00ABCDEF); }), 201);
  EXPECT_TRUE(rt::ErrorAddrSet);
  EXPECT_EQ(rt::ErrorSeg, 0x00AB);
  EXPECT_EQ(rt::ErrorOfs, 0xCDEF);
}

TEST(CommandLine, ParamStrFromArgv) {
  // argv[0] is the program and is not counted, so three entries give two parameters.
  const char* argv[] = {"prog", "-N3", "/q"};
  rt::SetCommandLine(3, const_cast<char**>(argv));
  EXPECT_EQ(rt::ParamCount(), 2);
  EXPECT_EQ(rt::ParamStr(1), "-N3");
  EXPECT_EQ(rt::ParamStr(2), "/q");
  EXPECT_EQ(rt::ParamStr(3), "");
}
}  // namespace

// GetEnvVar and PutEnvVar over the DOS environment block and the private copy.
#include "shell/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "machine/dos/process.h"
#include "machine/memory.h"
#include "platform/runtime.h"

namespace {

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    setenv("VANTOR_ENV_TEST", "C:\\PCE", 1);
    unsetenv("PCEXPRESS");
    rt::RuntimeInit();
    machine::DosProcessInit();  // the block as the process environment now stands
    EnvModuleInit();
  }
  void TearDown() override {
    EnvModuleInit();
    unsetenv("VANTOR_ENV_TEST");
  }
};

TEST_F(Env, ReadsTheDosBlock) {
  EXPECT_EQ(GetEnvVar("vantor_env_test"), "C:\\PCE");  // the name is raised to capitals
  EXPECT_EQ(GetEnvVar("PCEXPRESS"), "");
  EXPECT_EQ(EnvCopy(), nullptr);
}

TEST_F(Env, PutChangesOnlyTheCopy) {
  size_t blockCount = ChildEnvironment().size();
  PutEnvVar("prompt=$p$g");
  ASSERT_NE(EnvCopy(), nullptr);
  EXPECT_EQ(GetEnvVar("Prompt"), "$p$g");
  EXPECT_EQ(GetEnvVar("VANTOR_ENV_TEST"), "C:\\PCE");  // the copy starts as the block
  std::vector<std::string> child = ChildEnvironment();
  ASSERT_EQ(child.size(), blockCount + 1);
  EXPECT_EQ(child.back(), "PROMPT=$p$g");

  // The block itself is never written.
  bool inBlock = false;
  uint32_t a = machine::Linear(machine::EnvironmentSegment(), 0);
  std::string all;
  for (uint32_t i = 0; i < machine::EnvironmentSize(); ++i) all += char(machine::PeekB(a + i));
  inBlock = all.find("PROMPT=$p$g") != std::string::npos;
  EXPECT_FALSE(inBlock);

  PutEnvVar("PROMPT=$n$g");
  EXPECT_EQ(GetEnvVar("PROMPT"), "$n$g");
  EXPECT_EQ(ChildEnvironment().size(), blockCount + 1);

  PutEnvVar("PROMPT=");  // deletes
  EXPECT_EQ(GetEnvVar("PROMPT"), "");
  EXPECT_EQ(ChildEnvironment().size(), blockCount);
  PutEnvVar("XYZ=");  // nothing to delete
  PutEnvVar("XYZ");   // no "="
  EXPECT_EQ(ChildEnvironment().size(), blockCount);
  EXPECT_EQ(GetEnvVar("XYZ"), "");

  // A name that is only the start of another does not match it.
  PutEnvVar("VANTOR_ENV=short");
  EXPECT_EQ(GetEnvVar("VANTOR_ENV"), "short");
  EXPECT_EQ(GetEnvVar("VANTOR_ENV_TEST"), "C:\\PCE");
}

// A variable longer than a ShortStr: the door reads it cut, a child gets it whole, with or
// without a copy, until the door sets it itself.
TEST_F(Env, LongVariablesReachTheChildWhole) {
  std::string value(600, 'x');
  for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
  setenv("VANTOR_ENV_LONG", value.c_str(), 1);
  machine::DosProcessInit();
  EnvModuleInit();
  const std::string whole = "VANTOR_ENV_LONG=" + value;
  auto childHas = [](const std::string& entry) {
    for (const std::string& e : ChildEnvironment())
      if (e == entry) return true;
    return false;
  };
  // The door's entry NAME=value is cut at 255 characters.
  const ShortStr cut(value.substr(0, 255 - std::string("VANTOR_ENV_LONG=").size()));
  EXPECT_EQ(GetEnvVar("VANTOR_ENV_LONG"), cut);
  EXPECT_TRUE(childHas(whole));
  PutEnvVar("PROMPT=$p$g");  // makes the copy
  EXPECT_EQ(GetEnvVar("VANTOR_ENV_LONG"), cut);
  EXPECT_TRUE(childHas(whole));
  PutEnvVar("VANTOR_ENV_LONG=short");
  EXPECT_TRUE(childHas("VANTOR_ENV_LONG=short"));
  unsetenv("VANTOR_ENV_LONG");
}

}  // namespace

// The scratch drive D: with a fresh DOS arena and program header and the shell layer
// started, for the shell layer's tests.
#pragma once

#include <stdlib.h>

#include "machine/dos/process.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/env.h"
#include "support/temp_drive.h"

class ShellDirTest : public TempDriveTest {
 protected:
  void SetUp() override {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    rt::RuntimeInit();
    TempDriveTest::SetUp();
    machine::DosProcessInit();
    ShellModuleInit();
  }
  void TearDown() override {
    ShellModuleInit();
    unsetenv("VANTOR_DRIVE_A");  // a test may map A: as well
    TempDriveTest::TearDown();
  }
};

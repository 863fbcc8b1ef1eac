// A machine with a scratch directory as drive D: (the current drive), a fresh DOS arena
// and program header, and the shell layer started, for the shell layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "machine/dos/files.h"
#include "machine/dos/paths.h"
#include "machine/dos/process.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/env.h"

// Gives each test a temporary host directory as drive D: and starts the layers in order: runtime,
// drives, DOS process, shell. A derived fixture calls this SetUp before using the helpers, because
// root_ is set here, and calls this TearDown after its own clean-up. The helpers take paths
// relative to root_ with forward slashes and work on the host's files directly.
class ShellDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    rt::RuntimeInit();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vantor-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    char buf[4096];
    // Kept so that TearDown can leave the scratch tree before deleting it.
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    setenv("VANTOR_DRIVE_D", root_.c_str(), 1);
    machine::DosDrivesInit();
    machine::DosSelectDrive(3);
    machine::DosProcessInit();
    ShellModuleInit();
  }
  void TearDown() override {
    ShellModuleInit();
    machine::DosCloseAllFiles();
    unsetenv("VANTOR_DRIVE_D");
    unsetenv("VANTOR_DRIVE_A");
    if (chdir(old_cwd_.c_str()) != 0) perror("chdir");
    machine::DosDrivesInit();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  void MakeFile(const std::string& rel, const std::string& content = "x") {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir((root_ + "/" + rel).c_str(), 0755), 0); }
  std::string ReadFile(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& rel) {
    struct stat st;
    return stat((root_ + "/" + rel).c_str(), &st) == 0;
  }
  std::string root_, old_cwd_;
};

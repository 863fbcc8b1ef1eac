// A scratch directory mapped to drive D: for the DOS file service tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "machine/dos/files.h"
#include "machine/dos/paths.h"
#include "machine/machine.h"

// Gives each test a fresh temporary directory as the current DOS drive D: and removes it
// afterwards, while the helpers reach the same files through the host file system, by paths
// relative to root_.
class DosDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/vantor-dos-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    setenv("VANTOR_DRIVE_D", root_.c_str(), 1);
    machine::DosDrivesInit();
    // Drives count from 0 for A:, so 3 is D:.
    machine::DosSelectDrive(3);
  }
  void TearDown() override {
    machine::DosCloseAllFiles();
    unsetenv("VANTOR_DRIVE_D");
    // Leave the scratch directory before rm deletes it, or the process could be left in a removed
    // directory.
    if (chdir(old_cwd_.c_str()) != 0) perror("chdir");
    machine::DosDrivesInit();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  void MakeFile(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir((root_ + "/" + rel).c_str(), 0755), 0); }
  // A file that cannot be opened gives an empty string, just like an empty file.
  std::string ReadFile(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_, old_cwd_;
};

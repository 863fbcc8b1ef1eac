// A scratch Linux directory as drive D:, the current drive, for tests of the DOS services
// and of the layers above them; removed with everything in it afterwards.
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

class TempDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "vantor-drive-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    setenv("VANTOR_DRIVE_D", root_.c_str(), 1);
    machine::DosDrivesInit();
    machine::DosSelectDrive(3);
  }
  void TearDown() override {
    machine::DosCloseAllFiles();
    unsetenv("VANTOR_DRIVE_D");
    if (chdir(old_cwd_.c_str()) != 0) perror("chdir");
    machine::DosDrivesInit();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }

  // Paths relative to the drive's root, on the Linux side.
  void MakeFile(const std::string& rel, const std::string& content = "x") {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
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

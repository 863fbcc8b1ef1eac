// FileExists, the sharing mode and the shared text channel, on the emulated DOS.
#include "textutil/file_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "machine/dos/files.h"
#include "machine/dos/paths.h"
#include "platform/runtime.h"

namespace {

// Checks the file helpers and the runtime's text and record files against real files in a
// throwaway host directory that the emulated DOS sees as drive D. Tests create and read back files
// by host path, but open them by DOS path, so both sides of the mapping are exercised. The sharing
// mode in rt::FileMode, the pending I/O result and the DOS file table are global, so TearDown puts
// them back before the next test.
class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOR_CONSOLE", "headless", 1);
    setenv("VANTOR_SPEAKER", "none", 1);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vantor-fh-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("VANTOR_DRIVE_D", root_.c_str(), 1);
    rt::RuntimeInit();
    machine::DosDrivesInit();
    saved_mode_ = rt::FileMode;
  }
  void TearDown() override {
    rt::FileMode = saved_mode_;
    rt::InOutRes = 0;
    // Handles a failed test left open are closed before their directory is removed.
    machine::DosCloseAllFiles();
    unsetenv("VANTOR_DRIVE_D");
    machine::DosDrivesInit();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  void MakeFile(const std::string& rel, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on the host
    // before DOS opens the file.
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  std::string ReadFile(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
  uint8_t saved_mode_ = 2;
};

TEST_F(FileHelpers, FileExists) {
  MakeFile("Demo.Ans", "x");
  MakeFile(".hidden", "x");
  ASSERT_EQ(mkdir((root_ + "/Sub").c_str(), 0755), 0);
  EXPECT_TRUE(FileExists("D:\\DEMO.ANS"));
  EXPECT_TRUE(FileExists("D:\\.HIDDEN"));  // hidden files count
  EXPECT_FALSE(FileExists("D:\\SUB"));     // directories do not
  EXPECT_FALSE(FileExists("D:\\DEMO.ASC"));
  EXPECT_FALSE(FileExists("Q:\\DEMO.ANS"));  // an unmapped drive is simply false
  EXPECT_FALSE(FileExists(""));
}

TEST_F(FileHelpers, DirectoryExists) {
  MakeFile("Demo.Ans", "x");
  ASSERT_EQ(mkdir((root_ + "/Sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool is_dir;
  };
  for (Case c : {Case{"D:\\", true}, Case{"D:\\SUB", true}, Case{"D:\\sub\\", true},
                 Case{"D:\\DEMO.ANS", false}, Case{"D:\\DEMO.ANS\\", false},
                 Case{"D:\\NONE\\", false}, Case{"Q:\\", false}})
    EXPECT_EQ(DirectoryExists(c.name), c.is_dir) << c.name;
}

TEST_F(FileHelpers, ShareModeBytes) {
  struct Case {
    bool read, write;
    // The high digit is the DOS sharing mode: 4 denies nothing, 2 denies writing, 3 denies
    // reading, 1 denies both. The low digit 2 asks for read and write access, so read without
    // write gives 0x20 + 2 = 0x22.
    uint8_t mode;
  } cases[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const Case& c : cases) {
    SetShareMode(c.read, c.write);
    EXPECT_EQ(rt::FileMode, c.mode);
  }
}

TEST_F(FileHelpers, SharedOpensMeetAnotherHolder) {
  MakeFile("SHARED.TXT", "line\r\n");
  uint16_t h;
  ASSERT_EQ(machine::DosOpen("D:\\SHARED.TXT", 0x42, h), 0);  // someone else, deny none
  struct Case {
    bool read, write;
    // 32 is the DOS sharing violation: the first holder already has write access, so an open that
    // denies writing must fail.
    int expect;
  } cases[] = {{true, true, 0}, {true, false, 32}, {false, false, 32}};
  for (const Case& c : cases) {
    rt::TextRec t;
    AssignShared(t, "D:\\SHARED.TXT", c.read, c.write);
    rt::Reset(t);
    EXPECT_EQ(rt::IOResult(), c.expect);
    // 1 is assigned but closed, 2 is open for reading; a failed Reset leaves the channel at 1.
    EXPECT_EQ(ChannelState(t), c.expect ? 1 : 2);
    if (!c.expect) rt::Close(t);
  }
  machine::DosClose(h);
}

TEST_F(FileHelpers, ChannelOpenCreateAppend) {
  rt::TextRec never;
  EXPECT_EQ(ChannelState(never), 0);

  rt::TextRec t;
  AssignShared(t, "D:\\MISSING.TXT", true, true);
  EXPECT_EQ(ChannelState(t), 1);
  rt::Reset(t);
  EXPECT_EQ(rt::IOResult(), 2);
  EXPECT_EQ(ChannelState(t), 1);

  // Append to a missing file creates it; to an existing one adds after the last byte,
  // a Ctrl-Z included.
  AssignShared(t, "D:\\LOG.TXT", true, true);
  rt::Append(t);
  ASSERT_EQ(rt::IOResult(), 0);
  EXPECT_EQ(ChannelState(t), 3);
  rt::WriteLn(t, "one");
  rt::Close(t);
  MakeFile("TAIL.TXT", "old\x1a");
  AssignShared(t, "D:\\TAIL.TXT", true, true);
  rt::Append(t);
  rt::Write(t, "new");
  rt::Close(t);
  ASSERT_EQ(rt::IOResult(), 0);
  EXPECT_EQ(ReadFile("LOG.TXT"), "one\r\n");
  EXPECT_EQ(ReadFile("TAIL.TXT"), "old\x1anew");

  // Creating empties an existing file; the mode the channel holds has the sharing bits.
  AssignShared(t, "D:\\TAIL.TXT", true, false);
  rt::Rewrite(t);
  ASSERT_EQ(rt::IOResult(), 0);
  // Denying writers gives 0x20, and Rewrite opens for writing only, which adds 1.
  EXPECT_EQ(t.OpenMode, 0x21);
  rt::Write(t, "x");
  rt::Close(t);
  EXPECT_EQ(ReadFile("TAIL.TXT"), "x");

  // Reading back, line by line and byte by byte.
  MakeFile("READ.TXT", "ab\r\ncd");
  AssignShared(t, "D:\\READ.TXT", true, true);
  rt::Reset(t);
  ASSERT_EQ(rt::IOResult(), 0);
  EXPECT_EQ(t.OpenMode, 0x40);
  EXPECT_EQ(rt::ReadLn(t), "ab");
  EXPECT_EQ(rt::PeekChar(t), 'c');
  EXPECT_EQ(rt::ReadChar(t), 'c');
  EXPECT_EQ(rt::ReadChar(t), 'd');
  EXPECT_TRUE(rt::Eof(t));
  EXPECT_EQ(rt::ReadChar(t), -1);
  rt::Close(t);
  // The failed Reset above must not leave a handle behind either.
  EXPECT_EQ(machine::DosOpenFileCount(), 0);
}

TEST_F(FileHelpers, RecordFilesBlockTransfers) {
  MakeFile("REC.DAT", std::string(300, 'a'));
  rt::FileRec f;
  rt::Assign(f, "D:\\REC.DAT");
  rt::FileMode = 0x22;
  rt::Reset(f, 100);
  ASSERT_EQ(rt::IOResult(), 0);
  EXPECT_EQ(rt::FileSize(f), 3);
  // Record 2 starts at byte 200 of 300, so only one 100-byte record remains.
  rt::Seek(f, 2);
  char buf[200];
  // Starts at a value the read cannot return, so an untouched result would show.
  uint16_t got = 9;
  rt::BlockRead(f, buf, 2, &got);  // one whole record left
  EXPECT_EQ(got, 1);
  rt::BlockRead(f, buf, 1);  // without a result a short read is error 100
  EXPECT_EQ(rt::IOResult(), rt::kIoDiskRead);
  rt::Seek(f, 0);
  rt::BlockWrite(f, std::string(100, 'b').data(), 1);
  EXPECT_EQ(rt::IOResult(), 0);
  rt::Close(f);
  EXPECT_EQ(rt::IOResult(), 0);
  // Reset kept the contents: only bytes 0 to 99 were replaced.
  EXPECT_EQ(ReadFile("REC.DAT"), std::string(100, 'b') + std::string(200, 'a'));
  rt::Close(f);
  EXPECT_EQ(rt::IOResult(), rt::kIoNotOpen);
}

}  // namespace

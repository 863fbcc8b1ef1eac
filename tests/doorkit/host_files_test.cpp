// The host directory, the file names per node, and the host files shared with another
// node: the 21-attempt open loops against a second process holding the file.
#include "doorkit/host_files.h"

#include <fcntl.h>

#include "doorkit/output.h"
#include "doorkit/pipe_codes.h"
#include "doorkit/xcodes.h"

#include "host_dir_fixture.h"
#include "machine/dos/int21.h"
#include "shell/env.h"
#include "textutil/file_helpers.h"

namespace {

constexpr size_t kDrop = DoorInfoRec::kSize;
constexpr size_t kConf = BbsConfigRec::kSize;

// The other node and the attempt after which it lets go (0: never).
OtherNode* g_holder = nullptr;
int g_release_after = 0;
int g_hook_calls = 0;

void ReleaseAtChosenAttempt(uint8_t attempt) {
  ++g_hook_calls;
  if (g_holder && attempt == g_release_after) g_holder->Release();
}

class HostFilesTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    g_holder = nullptr;
    g_release_after = 0;
    g_hook_calls = 0;
  }
  void TearDown() override {
    g_holder = nullptr;
    PutEnvVar("PCEXPRESS=");
    HostDirTest::TearDown();
  }
  std::string DosName(const std::string& file) const { return dir_ + "\\" + file; }
};

TEST_F(HostFilesTest, HostDirFromPcexpress) {
  struct Case {
    const char* value;  // nullptr: not set
    const char* hostDir;
  } cases[] = {
      {nullptr, ""},
      {"C:\\PCE", "C:\\PCE\\"},
      {"C:\\PCE\\", "C:\\PCE\\"},
      {"D:\\BBS", "D:\\BBS\\"},
  };
  for (const Case& c : cases) {
    PutEnvVar(c.value ? ShortStr("PCEXPRESS=") + c.value : ShortStr("PCEXPRESS="));
    ReadHostDir();
    EXPECT_EQ(DoorState.HostDir, c.hostDir) << (c.value ? c.value : "(unset)");
  }
  // Cut to 79 characters, whatever that leaves at the end.
  std::string longDir = "C:\\" + std::string(90, 'A');
  PutEnvVar(ShortStr("PCEXPRESS=") + longDir);
  ReadHostDir();
  EXPECT_EQ(DoorState.HostDir, longDir.substr(0, 79));

  PutEnvVar("PCEXPRESS=D:\\BBS");
  ReadHostDir();
  DoorState.Node = 3;
  EXPECT_EQ(HostFileName("PCEDOOR.DA"), "D:\\BBS\\PCEDOOR.DA3");
  EXPECT_EQ(HostFileName("EXPRESS.CF"), "D:\\BBS\\EXPRESS.CF3");
  DoorState.Node = 0;
  EXPECT_EQ(HostFileName("PCEDOOR.DA"), "D:\\BBS\\PCEDOOR.DA0");
}

// The host directory's name is matched without regard to case, as DOS names are.
TEST_F(HostFilesTest, FilesFoundWhateverTheirCase) {
  WriteFile("pcedoor.da0", Pattern(kDrop, 1));
  WriteFile("Express.Cf0", Pattern(kConf, 2));
  ReadDoorInfo();
  ReadBbsConfig();
  EXPECT_TRUE(DoorState.DropFileRead);
  EXPECT_TRUE(DoorState.ConfigRead);
}

// Another node holds the drop file open for writing, so the door's deny-write open is
// refused until it lets go; the loop makes 21 attempts in all.
TEST_F(HostFilesTest, ReadWaitsForAnotherNodeUpTo21Attempts) {
  struct Case {
    int releaseAfter;  // 0: the other node keeps the file
    bool read;
    int tries;
  } cases[] = {{1, true, 2}, {20, true, 21}, {21, false, 21}, {0, false, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "released after attempt " << c.releaseAfter);
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr(dir_) + "\\";
    Bytes b = Pattern(kDrop, 4);
    PutLe(b, 0x525, 45, 2);
    WriteFile("PCEDOOR.DA0", b);
    OtherNode other(DosName("PCEDOOR.DA0"), 0x42);  // read/write, deny none
    ASSERT_TRUE(other.opened());
    g_holder = &other;
    g_release_after = c.releaseAfter;
    g_hook_calls = 0;
    HostOpenRetryHook = ReleaseAtChosenAttempt;
    ReadDoorInfo();
    HostOpenRetryHook = nullptr;
    g_holder = nullptr;
    EXPECT_EQ(DoorState.DropFileRead, c.read);
    EXPECT_EQ(DoorState.OpenTries, c.tries);
    EXPECT_EQ(g_hook_calls, c.read ? c.tries - 1 : 21);
    if (c.read) {
      EXPECT_EQ(DoorState.LastIoResult, 0);
      EXPECT_EQ(DoorState.TimeLimit, 45);
    } else {
      EXPECT_EQ(DoorState.LastIoResult, machine::kDosErrSharingViolation);
      EXPECT_EQ(DoorInfo.TimeLeft(), 0);
    }
    EXPECT_EQ(machine::DosOpenFileCount(), 0);
  }
}

// A network file system answers another node's lock with EACCES (SMB, some NFS servers)
// where a local disk gives EAGAIN: the record's open is refused and retried the same way.
int g_refusals = 0;
int RefusedWithEacces(int fd, struct flock* fl) {
  if (fl->l_type == F_WRLCK && fl->l_start != (off_t(1) << 62) && g_refusals > 0) {
    --g_refusals;
    errno = EACCES;
    return -1;
  }
  return fcntl(fd, F_OFD_SETLK, fl);
}
int KernelGetLock(int fd, struct flock* fl) { return fcntl(fd, F_OFD_GETLK, fl); }
void NoPause(int) {}

TEST_F(HostFilesTest, ReadRetriesALockRefusedWithEacces) {
  constexpr machine::DosLockLayer kRefusing = {RefusedWithEacces, KernelGetLock, NoPause};
  for (int refusals : {20, 21}) {
    SCOPED_TRACE(testing::Message() << refusals << " refusals");
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr(dir_) + "\\";
    Bytes b = Pattern(kDrop, 4);
    PutLe(b, 0x525, 45, 2);
    WriteFile("PCEDOOR.DA0", b);
    g_refusals = refusals;
    machine::DosSetLockLayer(&kRefusing);
    ReadDoorInfo();
    machine::DosSetLockLayer(nullptr);
    EXPECT_EQ(DoorState.OpenTries, 21);
    EXPECT_EQ(DoorState.DropFileRead, refusals < 21);
    EXPECT_EQ(DoorState.LastIoResult, refusals < 21 ? 0 : machine::kDosErrSharingViolation);
    EXPECT_EQ(machine::DosOpenFileCount(), 0);
  }
}

// A reader on another node does not stop the door reading, but the exclusive write-back
// waits for it: released in time the record is written, else the file stays as it is
// (and the minutes left are still taken into the record in memory).
TEST_F(HostFilesTest, WriteBackWaitsForOtherReadersUpTo21Attempts) {
  struct Case {
    int releaseAfter;
    bool written;
  } cases[] = {{20, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "released after attempt " << c.releaseAfter);
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr(dir_) + "\\";
    Bytes drop = Pattern(kDrop, 6), conf = Pattern(kConf, 7);
    PutLe(drop, 0x525, 30, 2);
    PutLe(drop, 0x477, 10, 2);
    WriteFile("PCEDOOR.DA0", drop);
    WriteFile("EXPRESS.CF0", conf);
    OtherNode other(DosName("PCEDOOR.DA0"), 0x40);  // read only, deny none
    ASSERT_TRUE(other.opened());
    ReadDoorInfo();
    ReadBbsConfig();
    ASSERT_TRUE(DoorState.DropFileRead);
    EXPECT_EQ(DoorState.OpenTries, 1);
    DoorInfo.SetSecLevel(99);
    machine::AdvanceVirtualClock(10 * 60 * 1000);

    g_holder = &other;
    g_release_after = c.releaseAfter;
    HostOpenRetryHook = ReleaseAtChosenAttempt;
    WriteBackHostRecords();
    HostOpenRetryHook = nullptr;
    g_holder = nullptr;
    other.Release();

    EXPECT_EQ(DoorInfo.TimeLeft(), 20);
    Bytes want = drop;
    if (c.written) {
      PutLe(want, 0x525, 20, 2);
      PutLe(want, 0x477, 99, 2);
    }
    EXPECT_EQ(ReadFile("PCEDOOR.DA0"), want);
    EXPECT_EQ(ReadFile("EXPRESS.CF0"), conf);  // nobody held it: written as read
    EXPECT_EQ(machine::DosOpenFileCount(), 0);
  }
}

// While the door itself holds a host file (as during the read), other nodes meet its
// deny-write: they may read but not write; the exclusive write-back shuts out readers.
TEST_F(HostFilesTest, OtherNodesMeetTheDoorsSharingModes) {
  WriteFile("PCEDOOR.DA0", Pattern(kDrop, 8));
  ShortStr name = ShortStr(dir_) + "\\PCEDOOR.DA0";
  rt::FileRec f;
  ASSERT_TRUE(OpenHostFile(f, name, kDrop));
  {
    OtherNode writer(DosName("PCEDOOR.DA0"), 0x42);
    EXPECT_FALSE(writer.opened());
    OtherNode reader(DosName("PCEDOOR.DA0"), 0x40);
    EXPECT_TRUE(reader.opened());
  }
  rt::Close(f);
  SetShareMode(false, false);
  ASSERT_TRUE(OpenWithRetries(f, name, kDrop));
  {
    OtherNode reader(DosName("PCEDOOR.DA0"), 0x40);
    EXPECT_FALSE(reader.opened());
  }
  rt::Close(f);
  EXPECT_EQ(rt::IOResult(), 0);
}

}  // namespace

// A short drop file, a configuration of random bytes, a CONFER.CFG without the caller's
// conference and a BBS.DAT cut short: the door starts locally, shows only clean colour
// sequences, and at its end writes back only what it read whole, exactly as it was.
TEST_F(HostFilesTest, BadHostFilesTheDoorRunsOnAndLosesNothing) {
  Bytes drop = Pattern(kDrop - 704, 1);
  Bytes conf(kConf);
  uint32_t x = 12345;
  for (uint8_t& c : conf) c = uint8_t((x = x * 1103515245 + 12345) >> 16);
  conf[0x0780] = 10;  // Color91: ten random bytes, not a sequence
  Bytes confer = Pattern(cf::kRecordSize, 2);
  PutStr(confer, 0, "Only");
  Bytes dat = Pattern(50, 3);
  WriteFile("PCEDOOR.DA0", drop);
  WriteFile("EXPRESS.CF0", conf);
  WriteFile("CONFER.CFG", confer);
  WriteFile("BBS.DAT", dat);
  PutEnvVar(ShortStr("PCEXPRESS=") + dir_);
  // Local by the sysop's choice: the tests' console is headless, and a door the host
  // meant for a caller would end at once with nobody there.
  static const char* argv[] = {"keopager", "-L", nullptr};
  rt::SetCommandLine(2, const_cast<char**>(argv));

  DoorStart();
  EXPECT_FALSE(DoorState.DropFileRead);
  EXPECT_TRUE(DoorState.ConfigRead);
  EXPECT_TRUE(DoorState.LocalMode);
  EXPECT_FALSE(DoorState.CarrierCheck);
  EXPECT_EQ(BbsConfig.Color91(), "\x1b[0;37m");
  DoorInfo.SetByte(di::kConfNumber, 5);
  DoorState.AnsiOn = true;
  DoorClearScreen();
  DoorWriteLn("[@CONFNAME@|@TOTALSCALLS@|@TODAYCALLS@]@X91|51");
  EXPECT_EQ(Row(1).substr(0, 7), "[|0|0] ");
  EXPECT_EQ(ConfMsgDir, "NODIR");

  EXPECT_EQ(ExitCodeOf([] { rt::Halt(0); }), 0);
  EXPECT_EQ(ReadFile("PCEDOOR.DA0"), drop);
  EXPECT_EQ(ReadFile("EXPRESS.CF0"), conf);
  EXPECT_EQ(ReadFile("CONFER.CFG"), confer);
  EXPECT_EQ(ReadFile("BBS.DAT"), dat);
  EXPECT_EQ(machine::DosOpenFileCount(), 0);
}

// A whole drop file of a remote ANSI caller but no configuration, and nobody at the local
// console (the tests' console is headless): the door cannot serve anyone, so it ends at
// once with the configuration code and leaves the drop file as the host wrote it.
TEST_F(HostFilesTest, DropFileWithoutConfigurationAndNoSysopEndsUntouched) {
  Bytes drop = Pattern(kDrop, 5);
  drop[0x527] = 1;  // ANSI
  drop[0x567] = 0;  // remote
  drop[0x51A] = 1;  // COM1
  PutLe(drop, 0x525, 50, 2);
  WriteFile("PCEDOOR.DA0", drop);
  PutEnvVar(ShortStr("PCEXPRESS=") + dir_);
  static const char* argv[] = {"keopager", nullptr};
  rt::SetCommandLine(1, const_cast<char**>(argv));

  machine::AdvanceVirtualClock(4 * 60 * 1000);
  EXPECT_EQ(ExitCodeOf([] { DoorStart(); }), rt::kExitBadSetting);
  EXPECT_EQ(ReadFile("PCEDOOR.DA0"), drop);
  EXPECT_FALSE(std::ifstream(PathOf("EXPRESS.CF0")).good());
}

// The drop file and configuration records: field layout against hand-built bytes,
// every other byte carried through a read and write-back, the write-back made in place,
// and files the door must not trust.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "doorkit/records.h"
#include "host_dir_fixture.h"
#include "textutil/ansi_color.h"

namespace {

constexpr size_t kDrop = DoorInfoRec::kSize;
constexpr size_t kConf = BbsConfigRec::kSize;

class RecordsTest : public HostDirTest {
 protected:
  static ino_t Inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

TEST_F(RecordsTest, DropFileFieldsAtTheirOffsets) {
  Bytes b = Pattern(kDrop, 3);
  PutStr(b, 0x000, "Sam Caller");
  PutStr(b, 0x01F, "Springfield");
  PutStr(b, 0x04E, "555-0123");
  PutStr(b, 0x05E, "21:14");
  PutStr(b, 0x067, "01-04-97");
  PutStr(b, 0x070, "03-12-95");
  PutStr(b, 0x079, "07-19-70");
  PutStr(b, 0x4B5, "a comment");
  // Stored bytes (little-endian, width bytes) and the value the door reads from them.
  struct Num {
    size_t off;
    int width;
    uint64_t stored;
    int64_t value;
    std::function<int64_t()> get;
  } nums[] = {
      {0x473, 2, 12, 12, [] { return DoorInfo.MsgPosted(); }},
      {0x475, 2, 65535, 65535, [] { return DoorInfo.MsgReceived(); }},
      {0x477, 2, 255, 255, [] { return DoorInfo.SecLevel(); }},
      {0x479, 2, 7, 7, [] { return DoorInfo.LastConf(); }},
      {0x47B, 2, 42, 42, [] { return DoorInfo.Calls(); }},
      {0x47D, 2, 3, 3, [] { return DoorInfo.Uploads(); }},
      {0x47F, 2, 17, 17, [] { return DoorInfo.Downloads(); }},
      {0x481, 2, 10, 10, [] { return DoorInfo.Ratio(); }},
      {0x483, 2, 2, 2, [] { return DoorInfo.RatioType(); }},
      {0x485, 2, 24, 24, [] { return DoorInfo.PageLength(); }},
      {0x487, 2, 1, 1, [] { return DoorInfo.ComputerType(); }},
      {0x489, 2, 90, 90, [] { return DoorInfo.TimeDay(); }},
      {0x48D, 4, 1048576, 1048576, [] { return DoorInfo.DownBytesDay(); }},
      {0x495, 4, 0x80000000, -2147483648LL, [] { return DoorInfo.UpBytes(); }},  // signed
      {0x499, 4, 3145728, 3145728, [] { return DoorInfo.DownBytes(); }},
      {0x4A0, 1, 1, 1, [] { return DoorInfo.KillUser(); }},
      {0x4A9, 1, 0, 0, [] { return DoorInfo.VipUser(); }},
      {0x4E3, 4, 100, 100, [] { return DoorInfo.UpBytesWeek(); }},
      {0x4E7, 4, 200, 200, [] { return DoorInfo.DownBytesWeek(); }},
      {0x4EC, 2, 1600, 1600, [] { return DoorInfo.TopUpCps(); }},
      {0x4EE, 2, 3400, 3400, [] { return DoorInfo.TopDownCps(); }},
      {0x4F0, 4, 5000, 5000, [] { return DoorInfo.ByteCredit(); }},
      {0x4F4, 2, 0xFFFE, -2, [] { return DoorInfo.FileCredit(); }},
      {0x4F8, 4, 300, 300, [] { return DoorInfo.UpBytesMonth(); }},
      {0x4FC, 4, 400, 400, [] { return DoorInfo.DownBytesMonth(); }},
      {0x505, 1, 9, 1, [] { return DoorInfo.ChatFlag(); }},  // any non-zero is true
      {0x51A, 1, 2, 2, [] { return DoorInfo.ComPort(); }},
      {0x51B, 4, 14400, 14400, [] { return DoorInfo.BaudRate(); }},
      {0x51F, 4, 38400, 38400, [] { return DoorInfo.LockRate(); }},
      {0x523, 1, 5, 5, [] { return DoorInfo.ConfNumber(); }},
      {0x524, 1, 3, 3, [] { return DoorInfo.NodeNumber(); }},
      {0x525, 2, 0xFFF6, -10, [] { return DoorInfo.TimeLeft(); }},
      {0x527, 1, 1, 1, [] { return DoorInfo.AnsiGraphics(); }},
      {0x567, 1, 0, 0, [] { return DoorInfo.LocalLogin(); }},
      {0x568, 1, 3, 3, [] { return DoorInfo.PortDriver(); }},
  };
  for (const Num& n : nums) PutLe(b, n.off, n.stored, n.width);
  WriteFile("PCEDOOR.DA0", b);
  DoorState.AnsiOn = false;
  DoorState.LocalMode = true;
  DoorState.TimeLimitOn = false;

  ReadDoorInfo();
  ASSERT_TRUE(DoorState.DropFileRead);
  EXPECT_EQ(DoorInfo.UserName(), "Sam Caller");
  EXPECT_EQ(DoorInfo.Location(), "Springfield");
  EXPECT_EQ(DoorInfo.PhoneNr(), "555-0123");
  EXPECT_EQ(DoorInfo.LastTime(), "21:14");
  EXPECT_EQ(DoorInfo.LastDate(), "01-04-97");
  EXPECT_EQ(DoorInfo.FirstDate(), "03-12-95");
  EXPECT_EQ(DoorInfo.BirthDate(), "07-19-70");
  EXPECT_EQ(DoorInfo.Comment(), "a comment");
  for (const Num& n : nums) EXPECT_EQ(n.get(), n.value) << "offset 0x" << std::hex << n.off;
  // What the start-up takes from the record.
  EXPECT_TRUE(DoorState.AnsiOn);
  EXPECT_FALSE(DoorState.LocalMode);
  EXPECT_EQ(DoorState.TimeLimit, -10);
  EXPECT_TRUE(DoorState.TimeLimitOn);
  EXPECT_EQ(DoorState.StartHour, machine::LocalNow().hour);
  EXPECT_EQ(DoorState.StartMinute, machine::LocalNow().minute);
}

TEST_F(RecordsTest, ConfigurationFieldsAtTheirOffsets) {
  Bytes b = Pattern(kConf, 5);
  const std::string E = "\x1b";
  PutStr(b, 0x01F5, "Vantor BBS");
  PutStr(b, 0x0214, std::string(200, 'S'));  // longer than the 30 a board name holds
  PutStr(b, 0x04D0, "IBM PC/XT");
  PutStr(b, 0x04D0 + 16, "Amiga");
  PutStr(b, 0x04D0 + 16 * 34, "Last one");
  PutStr(b, 0x0706, "C:\\PCE\\TEXT\\");
  PutStr(b, 0x0780, E + "[0;31m");
  PutStr(b, 0x078B, E + "[0;32m");
  PutStr(b, 0x0796, E + "[0;1;33m");
  PutStr(b, 0x07A1, E + "[44m");
  PutStr(b, 0x0E4E, E + "[0;1;35m");
  PutStr(b, 0x0E59, E + "[0;36m");
  b[0x13BD] = 4;
  PutLe(b, 0x13BE, 0x2F8, 2);
  PutStr(b, 0x1497, "Springfield, USA");
  WriteFile("EXPRESS.CF0", b);

  ReadBbsConfig();
  ASSERT_TRUE(DoorState.ConfigRead);
  EXPECT_EQ(BbsConfig.BoardName(), "Vantor BBS");
  EXPECT_EQ(BbsConfig.SysopName(), std::string(200, 'S'));
  EXPECT_EQ(BbsConfig.ComputerTypeName(0), "IBM PC/XT");
  EXPECT_EQ(BbsConfig.ComputerTypeName(1), "Amiga");
  EXPECT_EQ(BbsConfig.ComputerTypeName(34), "Last one");
  EXPECT_EQ(BbsConfig.ComputerTypeName(35), "");  // past the names the record holds
  EXPECT_EQ(BbsConfig.TextFileDir(), "C:\\PCE\\TEXT\\");
  EXPECT_EQ(BbsConfig.Color91(), E + "[0;31m");
  EXPECT_EQ(BbsConfig.Color92(), E + "[0;32m");
  EXPECT_EQ(BbsConfig.Color93(), E + "[0;1;33m");
  EXPECT_EQ(BbsConfig.Color94(), E + "[44m");
  EXPECT_EQ(BbsConfig.ChatColorSysop(), E + "[0;1;35m");
  EXPECT_EQ(BbsConfig.ChatColorCaller(), E + "[0;36m");
  EXPECT_EQ(BbsConfig.PortIrq(), 4);
  EXPECT_EQ(BbsConfig.PortBase(), 0x2F8);
  EXPECT_EQ(BbsConfig.BbsLocation(), "Springfield, USA");
  // Reading the configuration changes nothing else of the door's state.
  EXPECT_FALSE(DoorState.DropFileRead);
  EXPECT_FALSE(DoorState.AnsiOn);
}

TEST_F(RecordsTest, DefaultColoursWhenNoConfiguration) {
  SetDefaultColors();
  const std::string E = "\x1b";
  EXPECT_EQ(BbsConfig.Color91(), E + "[0;37m");
  EXPECT_EQ(BbsConfig.Color92(), E + "[0;1;34m");
  EXPECT_EQ(BbsConfig.Color93(), E + "[0;1;37m");
  EXPECT_EQ(BbsConfig.Color94(), E + "[0;34m");
  EXPECT_EQ(BbsConfig.ChatColorSysop(), E + "[0;1;33m");
  EXPECT_EQ(BbsConfig.ChatColorCaller(), E + "[0;1;36m");
  EXPECT_EQ(BbsConfig.BoardName(), "");
}

// Files one record and a half long: the reserved bytes, the bytes after the first record
// and everything the sysop did not change come back as they were, in the same file.
TEST_F(RecordsTest, WriteBackCarriesEveryOtherByteAndStaysInPlace) {
  Bytes drop = Pattern(kDrop + 852, 11);
  Bytes conf = Pattern(kConf + 100, 23);
  PutLe(drop, 0x525, 60, 2);
  PutLe(drop, 0x477, 20, 2);
  drop[0x4A0] = 0;
  drop[0x4A9] = 0;
  conf[0x0780] = 3;  // a colour the door cannot send: mended in memory only
  WriteFile("PCEDOOR.DA0", drop);
  WriteFile("EXPRESS.CF0", conf);
  ino_t dropInode = Inode(PathOf("PCEDOOR.DA0")), confInode = Inode(PathOf("EXPRESS.CF0"));

  ReadDoorInfo();
  ReadBbsConfig();
  ASSERT_TRUE(DoorState.DropFileRead && DoorState.ConfigRead);
  EXPECT_EQ(BbsConfig.Color91(), AnsiFgSeq(7) + "m");
  DoorInfo.SetSecLevel(110);
  DoorInfo.SetVipUser(true);
  DoorInfo.SetKillUser(true);
  machine::AdvanceVirtualClock(7 * 60 * 1000);
  WriteBackHostRecords();

  PutLe(drop, 0x525, 53, 2);  // 60 minutes less the 7 used
  PutLe(drop, 0x477, 110, 2);
  drop[0x4A0] = 1;
  drop[0x4A9] = 1;
  EXPECT_EQ(ReadFile("PCEDOOR.DA0"), drop);
  EXPECT_EQ(ReadFile("EXPRESS.CF0"), conf);
  EXPECT_EQ(Inode(PathOf("PCEDOOR.DA0")), dropInode);
  EXPECT_EQ(Inode(PathOf("EXPRESS.CF0")), confInode);
  EXPECT_EQ(machine::DosOpenFileCount(), 0);
}

// A write-back the disk refuses part way (here a file-size limit that stops it after
// 1000 bytes) ends as a run-time error, neither as a silent success nor as the process
// killed by SIGXFSZ, and leaves the host's file at its length with every byte past the
// refused write as it was.
TEST_F(RecordsTest, RefusedWriteBackIsAnErrorAndCutsNothing) {
  Bytes drop = Pattern(kDrop + 300, 13);
  PutLe(drop, 0x525, 60, 2);
  PutLe(drop, 0x477, 20, 2);
  WriteFile("PCEDOOR.DA0", drop);
  ReadDoorInfo();
  ASSERT_TRUE(DoorState.DropFileRead);
  DoorInfo.SetSecLevel(200);  // beyond the limit: this change cannot reach the disk

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    int code = ExitCodeOf([] { WriteBackHostRecords(); });
    _exit(code > 0 && rt::ErrorAddrSet ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "no run-time error";
  Bytes got = ReadFile("PCEDOOR.DA0");
  ASSERT_EQ(got.size(), drop.size());
  EXPECT_EQ(Bytes(got.begin() + 1000, got.end()), Bytes(drop.begin() + 1000, drop.end()));
}

TEST_F(RecordsTest, MinutesLeftWrittenBack) {
  struct Case {
    int16_t timeLeft;
    int minutesUsed;
    bool limitOn;  // -T clears it after the read
    int16_t stored;
  } cases[] = {
      {60, 0, true, 60},
      {60, 25, true, 35},
      {5, 12, true, -7},   // run out: zero and below are stored as they are
      {60, 25, false, 60},  // no time limit: left as the host wrote it
      {-3, 1, false, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeLeft << " left, " << c.minutesUsed << " used");
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr(dir_) + "\\";
    Bytes b = Pattern(kDrop, 1);
    PutLe(b, 0x525, uint16_t(c.timeLeft), 2);
    WriteFile("PCEDOOR.DA0", b);
    ReadDoorInfo();
    ASSERT_TRUE(DoorState.DropFileRead);
    DoorState.TimeLimitOn = c.limitOn;
    machine::AdvanceVirtualClock(int64_t(c.minutesUsed) * 60 * 1000);
    WriteBackHostRecords();
    Bytes got = ReadFile("PCEDOOR.DA0");
    ASSERT_EQ(got.size(), kDrop);
    EXPECT_EQ(int16_t(got[0x525] | got[0x526] << 8), c.stored);
    PutLe(b, 0x525, uint16_t(c.stored), 2);
    EXPECT_EQ(got, b);
  }
}

// Files the door cannot take whole are not read, leave the door's settings alone and are
// never written back; nodes other than 0 use their own files.
TEST_F(RecordsTest, FilesNotReadWholeAreNeverWritten) {
  struct Case {
    const char* name;
    size_t size;
    uint8_t node;
    bool read;
  } cases[] = {
      {"PCEDOOR.DA0", kDrop - 1, 0, false}, {"PCEDOOR.DA0", 0, 0, false},
      {"PCEDOOR.DA0", 10, 0, false},        {"PCEDOOR.DA3", kDrop, 3, true},
      {"PCEDOOR.DA3", kDrop, 0, false},     {"EXPRESS.CF0", kConf - 1, 0, false},
      {"EXPRESS.CF0", 1, 0, false},         {"EXPRESS.CF7", kConf, 7, true},
      {"EXPRESS.CF7", kConf, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " of " << c.size << " bytes, node " << int(c.node));
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr(dir_) + "\\";
    DoorState.Node = c.node;
    DoorState.AnsiOn = false;
    DoorState.LocalMode = true;
    DoorState.TimeLimitOn = false;
    ASSERT_EQ(std::system(("rm -f '" + dir_ + "'/*").c_str()), 0);
    Bytes b = Pattern(c.size, 9);
    if (c.size >= kDrop) {
      PutLe(b, 0x527, 1, 1);  // ANSI, remote, 60 minutes
      PutLe(b, 0x567, 0, 1);
      PutLe(b, 0x525, 60, 2);
    }
    WriteFile(c.name, b);
    bool drop = c.name[0] == 'P';
    if (drop) ReadDoorInfo();
    else ReadBbsConfig();
    bool read = drop ? DoorState.DropFileRead : DoorState.ConfigRead;
    EXPECT_EQ(read, c.read);
    if (!read) {
      EXPECT_FALSE(DoorState.AnsiOn);
      EXPECT_TRUE(DoorState.LocalMode);
      EXPECT_FALSE(DoorState.TimeLimitOn);
      const uint8_t* rec = drop ? DoorInfo.bytes : BbsConfig.bytes;
      EXPECT_EQ(Bytes(rec, rec + (drop ? kDrop : kConf)), Bytes(drop ? kDrop : kConf, 0));
    }
    machine::AdvanceVirtualClock(60 * 1000);
    WriteBackHostRecords();
    if (!read) {
      EXPECT_EQ(ReadFile(c.name), b);
    }
    EXPECT_EQ(machine::DosOpenFileCount(), 0);
  }
}

}  // namespace

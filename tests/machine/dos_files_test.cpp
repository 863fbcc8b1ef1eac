// File handles, DOS error codes, attributes, directory search and the sharing modes of the
// emulated DOS, within one process and between two.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/memory.h"
#include "support/temp_drive.h"

using namespace machine;

namespace {

class DosFiles : public TempDriveTest {};

void PokeStr(uint32_t a, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) PokeB(a + i, uint8_t(s[i]));
  PokeB(a + s.size(), 0);
}

TEST_F(DosFiles, CreateWriteSeekReadThroughInt21) {
  DosDispatcherInit();
  DosRegisterFileFunctions();
  constexpr uint16_t seg = 0x3000;
  PokeStr(Linear(seg, 0), "D:\\Rec.Dat");
  Regs r;
  r.ah = 0x3C;
  r.ds = seg;
  Intr(kIntDos, r);
  ASSERT_FALSE(r.flags & kFlagCarry);
  uint16_t h = r.ax;
  EXPECT_GE(h, kDosFirstFileHandle);  // 0-4 are the standard devices

  PokeStr(Linear(seg, 0x200), "0123456789");
  r = Regs();
  r.ah = 0x40;
  r.bx = h;
  r.cx = 10;
  r.ds = seg;
  r.dx = 0x200;
  Intr(kIntDos, r);
  ASSERT_FALSE(r.flags & kFlagCarry);
  EXPECT_EQ(r.ax, 10);

  r = Regs();
  r.ah = 0x42;
  r.al = 0;
  r.bx = h;
  r.dx = 4;
  Intr(kIntDos, r);
  EXPECT_EQ(r.ax, 4);

  r = Regs();
  r.ah = 0x3F;
  r.bx = h;
  r.cx = 100;
  r.ds = seg;
  r.dx = 0x400;
  Intr(kIntDos, r);
  ASSERT_FALSE(r.flags & kFlagCarry);
  EXPECT_EQ(r.ax, 6);
  EXPECT_EQ(PeekB(Linear(seg, 0x400)), '4');

  r = Regs();
  r.ah = 0x3E;
  r.bx = h;
  Intr(kIntDos, r);
  EXPECT_FALSE(r.flags & kFlagCarry);
  r = Regs();
  r.ah = 0x3E;
  r.bx = h;
  Intr(kIntDos, r);
  EXPECT_TRUE(r.flags & kFlagCarry);
  EXPECT_EQ(r.ax, kDosErrBadHandle);
  EXPECT_EQ(ReadFile("Rec.Dat"), "0123456789");
}

TEST_F(DosFiles, ErrorCodes) {
  MakeDir("dir");
  MakeFile("data.bin", "abcdef");
  uint16_t h;
  EXPECT_EQ(DosOpen("D:\\MISSING.TXT", 0x42, h), kDosErrFileNotFound);
  EXPECT_EQ(DosOpen("D:\\NODIR\\X.TXT", 0x42, h), kDosErrPathNotFound);
  EXPECT_EQ(DosOpen("D:\\DIR", 0x42, h), kDosErrAccessDenied);
  EXPECT_EQ(DosOpen("D:\\DATA.BIN", 0x03, h), kDosErrBadAccess);  // access 3 does not exist
  EXPECT_EQ(DosOpen("D:\\DATA.BIN", 0x70, h), kDosErrBadAccess);
  uint8_t buf[8];
  uint16_t n;
  EXPECT_EQ(DosRead(19, buf, 8, n), kDosErrBadHandle);

  ASSERT_EQ(DosOpen("D:\\DATA.BIN", kDosAccessWrite | kDosShareDenyNone, h), 0);
  EXPECT_EQ(DosRead(h, buf, 8, n), kDosErrAccessDenied);
  DosClose(h);
  ASSERT_EQ(DosOpen("D:\\DATA.BIN", kDosAccessRead | kDosShareDenyNone, h), 0);
  EXPECT_EQ(DosWrite(h, "x", 1, n), kDosErrAccessDenied);
  DosClose(h);

  // A write of nothing sets the length to the position, as in DOS.
  ASSERT_EQ(DosOpen("D:\\DATA.BIN", 0x42, h), 0);
  uint32_t pos;
  ASSERT_EQ(DosSeek(h, 0, 2, pos), 0);
  ASSERT_EQ(DosWrite(h, nullptr, 0, n), 0);
  DosClose(h);
  EXPECT_EQ(ReadFile("data.bin"), "ab");

  // The handle table runs out.
  int opened = 0;
  while (DosOpen("D:\\DATA.BIN", 0x40, h) == 0) ++opened;
  EXPECT_EQ(opened, kDosHandleCount - kDosFirstFileHandle);
  EXPECT_EQ(DosOpen("D:\\DATA.BIN", 0x40, h), kDosErrTooManyOpen);
}

// Opening and the attributes find a name as given first, else the first in byte order of
// those that differ only in case; a link to nothing under the exact name is that name (not
// found), not another case of it; and a file that appears between two tries is found.
TEST_F(DosFiles, NamesFoundAsGivenOrInAnotherCase) {
  MakeFile("Mixed.txt", "first");
  MakeFile("mixed.TXT", "second");
  MakeFile("EXACT.DAT", "exact");
  MakeFile("exact.dat", "lower");
  MakeDir("Sub");
  MakeFile("Sub/inner.txt", "inner");
  ASSERT_EQ(symlink("nowhere", (root_ + "/gone.txt").c_str()), 0);
  MakeFile("GONE.TXT", "not this one");  // first in byte order, but not the name asked for
  struct Case {
    const char* dos;
    uint16_t error;
    const char* content;
  } cases[] = {
      {"D:\\MIXED.TXT", 0, "first"},   // "Mixed.txt" < "mixed.TXT"
      {"D:\\mixed.TXT", 0, "second"},  // as given
      {"D:\\EXACT.DAT", 0, "exact"},
      {"D:\\exact.dat", 0, "lower"},
      {"D:\\Exact.Dat", 0, "exact"},
      {"D:\\SUB\\INNER.TXT", 0, "inner"},
      {"D:\\sub\\Inner.Txt", 0, "inner"},
      {"D:\\gone.txt", kDosErrFileNotFound, nullptr},
      {"D:\\gone.txt\\X", kDosErrPathNotFound, nullptr},
      {"D:\\Mixed.txt\\X", kDosErrPathNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    uint16_t h;
    ASSERT_EQ(DosOpen(c.dos, kDosAccessRead | kDosShareDenyNone, h), c.error);
    uint8_t attr;
    EXPECT_EQ(DosGetAttributes(c.dos, attr), c.error);
    if (c.error) continue;
    EXPECT_EQ(attr, kDosAttrArchive);
    char buf[16] = {};
    uint16_t n;
    ASSERT_EQ(DosRead(h, buf, sizeof buf, n), 0);
    EXPECT_EQ(std::string(buf, n), c.content);
    DosClose(h);
  }

  uint16_t h;
  EXPECT_EQ(DosOpen("D:\\LATER.TXT", 0x40, h), kDosErrFileNotFound);
  MakeFile("Later.txt", "now");
  ASSERT_EQ(DosOpen("D:\\LATER.TXT", 0x40, h), 0);
  DosClose(h);
  EXPECT_EQ(DosOpenFileCount(), 0);
}

TEST_F(DosFiles, AttributesAndSearch) {
  MakeDir("sub");
  MakeFile("DEMO.ANS", "ansi");
  MakeFile("demo.asc", "plain");
  MakeFile(".hidden", "h");
  MakeFile("a-rather-long-linux-name.txt", "x");
  uint8_t attr;
  ASSERT_EQ(DosGetAttributes("D:\\DEMO.ANS", attr), 0);
  EXPECT_EQ(attr & kDosAttrDirectory, 0);
  ASSERT_EQ(DosGetAttributes("D:\\SUB", attr), 0);
  EXPECT_NE(attr & kDosAttrDirectory, 0);
  ASSERT_EQ(DosGetAttributes("D:\\.HIDDEN", attr), 0);
  EXPECT_NE(attr & kDosAttrHidden, 0);
  EXPECT_EQ(DosGetAttributes("D:\\NONE", attr), kDosErrFileNotFound);

  DosFindData d;
  std::vector<std::string> found;
  for (uint16_t e = DosFindFirst("D:\\DEMO.*", 0, d); !e; e = DosFindNext(d)) found.push_back(d.name);
  EXPECT_EQ(found, (std::vector<std::string>{"DEMO.ANS", "demo.asc"}));
  EXPECT_EQ(d.size, 5u);

  // Plain searches leave out hidden files and directories; asking for them brings them.
  found.clear();
  for (uint16_t e = DosFindFirst("D:\\*.*", 0, d); !e; e = DosFindNext(d)) found.push_back(d.name);
  EXPECT_EQ(found.size(), 3u);
  found.clear();
  for (uint16_t e = DosFindFirst("D:\\*.*", kDosAttrHidden | kDosAttrDirectory, d); !e;
       e = DosFindNext(d))
    found.push_back(d.name);
  EXPECT_EQ(found.size(), 5u);
  EXPECT_EQ(DosFindFirst("D:\\*.XYZ", 0, d), kDosErrNoMoreFiles);
  // A drive's root has no "." or "..", whichever drive is current; a directory has both.
  DosSelectDrive(2);
  found.clear();
  for (uint16_t e = DosFindFirst("D:\\*.*", kDosAttrHidden | kDosAttrDirectory, d); !e;
       e = DosFindNext(d))
    found.push_back(d.name);
  EXPECT_EQ(found.size(), 5u);
  found.clear();
  for (uint16_t e = DosFindFirst("D:\\SUB\\*.*", kDosAttrDirectory, d); !e; e = DosFindNext(d))
    found.push_back(d.name);
  EXPECT_EQ(found, (std::vector<std::string>{".", ".."}));
  DosSelectDrive(3);

  // Through interrupt 21h the DTA takes only names DOS can hold.
  DosDispatcherInit();
  DosRegisterFileFunctions();
  PokeStr(Linear(0x3000, 0), "D:\\*.*");
  Regs r;
  r.ah = 0x1A;
  r.ds = 0x3000;
  r.dx = 0x100;
  Intr(kIntDos, r);
  std::vector<std::string> dta;
  r = Regs();
  r.ah = 0x4E;
  r.ds = 0x3000;
  Intr(kIntDos, r);
  while (!(r.flags & kFlagCarry)) {
    std::string n;
    for (uint32_t a = Linear(0x3000, 0x100 + 30); PeekB(a); ++a) n += char(PeekB(a));
    dta.push_back(n);
    r = Regs();
    r.ah = 0x4F;
    Intr(kIntDos, r);
  }
  EXPECT_EQ(r.ax, kDosErrNoMoreFiles);
  EXPECT_EQ(dta, (std::vector<std::string>{"DEMO.ANS", "demo.asc"}));
}

// The sharing matrix for the modes the door uses: one handle already open, a second open
// made after it, in the same process (separate open file descriptions, as DOS handles are).
TEST_F(DosFiles, SharingMatrixBetweenHandles) {
  MakeFile("host.dat", "record");
  struct Case {
    uint8_t first, second;
    uint16_t expect;
  } cases[] = {
      {0x42, 0x42, 0},                        // deny none, deny none
      {0x42, 0x22, kDosErrSharingViolation},  // a writer holds it: deny-write fails
      {0x40, 0x22, 0},                        // a reader only: deny-write is fine
      {0x42, 0x12, kDosErrSharingViolation},  // anyone holds it: exclusive fails
      {0x40, 0x12, kDosErrSharingViolation},
      {0x22, 0x42, kDosErrSharingViolation},  // deny-write holder refuses a writer
      {0x22, 0x40, 0},                        // ... but not a reader
      {0x12, 0x40, kDosErrSharingViolation},  // exclusive refuses everyone
      {0x32, 0x41, 0},                        // deny read lets a writer in
      {0x32, 0x40, kDosErrSharingViolation},
      {0x02, 0x42, 0},                        // compatibility mode is deny-none to others
      {0x02, 0x22, kDosErrSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first) << " then " << int(c.second));
    uint16_t h1, h2;
    ASSERT_EQ(DosOpen("D:\\HOST.DAT", c.first, h1), 0);
    uint16_t e = DosOpen("D:\\HOST.DAT", c.second, h2);
    EXPECT_EQ(e, c.expect);
    if (!e) DosClose(h2);
    DosClose(h1);
  }
  // Closing lets the next one in.
  uint16_t h;
  ASSERT_EQ(DosOpen("D:\\HOST.DAT", 0x12, h), 0);
  DosClose(h);
  ASSERT_EQ(DosOpen("D:\\HOST.DAT", 0x12, h), 0);
  DosClose(h);
  // A create of a file another handle holds exclusively fails and leaves it whole.
  ASSERT_EQ(DosOpen("D:\\HOST.DAT", 0x12, h), 0);
  uint16_t h2;
  EXPECT_EQ(DosCreate("D:\\HOST.DAT", 0, h2), kDosErrSharingViolation);
  DosClose(h);
  EXPECT_EQ(ReadFile("host.dat"), "record");
}

// Another process holds the file; it reports readiness over a pipe and waits until told
// to close.
class OtherProcess {
 public:
  OtherProcess(const char* path, uint8_t mode) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      uint16_t h;
      char ok = DosOpen(path, mode, h) == 0 ? 'y' : 'n';
      if (write(up[1], &ok, 1) != 1) _exit(1);
      char c;
      if (read(down[0], &c, 1) < 0) _exit(1);
      DosClose(h);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    char c = 0;
    if (read(up[0], &c, 1) == 1) opened_ = c == 'y';
    close(up[0]);
  }
  ~OtherProcess() {
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(release_, &c, 1) != 1) perror("write");
    close(release_);
    int st;
    waitpid(pid_, &st, 0);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

TEST_F(DosFiles, AnUnusedOwnFileIsDeletedAndAHeldOneIsNot) {
  MakeFile("held.swp", "image");
  MakeFile("free.swp", "image");
  MakeFile("target", "keep");
  ASSERT_EQ(symlink((root_ + "/target").c_str(), (root_ + "/link.swp").c_str()), 0);
  uint16_t h;
  ASSERT_EQ(DosOpen("D:\\HELD.SWP", 0x02, h), 0);  // compatibility mode, as a created file
  EXPECT_EQ(DosDeleteUnusedOwnFile("D:\\HELD.SWP"), kDosErrSharingViolation);
  EXPECT_EQ(DosDeleteUnusedOwnFile("D:\\FREE.SWP"), 0);
  EXPECT_EQ(DosDeleteUnusedOwnFile("D:\\LINK.SWP"), kDosErrAccessDenied);
  EXPECT_TRUE(Exists("held.swp"));
  EXPECT_FALSE(Exists("free.swp"));
  EXPECT_EQ(ReadFile("target"), "keep");
  struct stat st;
  EXPECT_EQ(lstat((root_ + "/link.swp").c_str(), &st), 0);
  ASSERT_EQ(DosClose(h), 0);
  EXPECT_EQ(DosDeleteUnusedOwnFile("D:\\HELD.SWP"), 0);
  EXPECT_FALSE(Exists("held.swp"));
}

TEST_F(DosFiles, SharingBetweenProcesses) {
  MakeFile("PCEDOOR.DA0", std::string(1704, 'x'));
  uint16_t h;
  {
    OtherProcess other("D:\\pcedoor.da0", 0x42);  // another node, open for reading and writing
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x22, h), kDosErrSharingViolation);
    EXPECT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x12, h), kDosErrSharingViolation);
    ASSERT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x42, h), 0);
    DosClose(h);
  }
  {
    OtherProcess other("D:\\PCEDOOR.DA0", 0x40);  // a reader only
    ASSERT_TRUE(other.opened());
    ASSERT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x22, h), 0);
    DosClose(h);
    EXPECT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x12, h), kDosErrSharingViolation);
  }
  // Once the other process is gone, exclusive works.
  ASSERT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x12, h), 0);
  {
    OtherProcess other("D:\\PCEDOOR.DA0", 0x40);  // and now the other one is refused
    EXPECT_FALSE(other.opened());
  }
  DosClose(h);
}

// A file this user may only read is opened read-only, where no write lock can be taken:
// its sharing is asked of the kernel instead, and the open still holds its markers.
TEST_F(DosFiles, ReadOnlyFileKeepsItsSharing) {
  MakeFile("RO.DAT", "record");
  ASSERT_EQ(chmod((root_ + "/RO.DAT").c_str(), 0444), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  auto both = [] {
    uint16_t h1, h2;
    if (DosOpen("D:\\RO.DAT", 0x30, h1) != 0) return 1;  // read, deny read
    if (DosOpen("D:\\RO.DAT", 0x40, h2) != kDosErrSharingViolation) return 2;
    if (DosOpen("D:\\RO.DAT", 0x31, h2) != kDosErrAccessDenied) return 3;  // no write access
    DosClose(h1);
    if (DosOpen("D:\\RO.DAT", 0x40, h2) != 0) return 4;
    DosClose(h2);
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(both(), 0);
    return;
  }
  // Root may write any file: a child that is nobody opens it.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
    _exit(both());
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A file's bytes that tell their own place.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string ReadDos(uint16_t h, uint16_t count) {
  std::string s(count, 0);
  uint16_t done = 0;
  EXPECT_EQ(DosRead(h, s.data(), count, done), 0);
  s.resize(done);
  return s;
}

// Whether the handle serves a block it read ahead: after two reads in a row of 128 bytes,
// the file is changed on Linux at byte 300 behind the sharing (as nothing that honours it
// could), and the next read (bytes 256 to 383) shows the change or not. The file is put
// back afterwards.
bool ServesReadAhead(const std::string& linuxPath, uint16_t h) {
  ReadDos(h, 128);
  ReadDos(h, 128);
  int fd = open(linuxPath.c_str(), O_RDWR);
  char was[7];
  EXPECT_EQ(pread(fd, was, 7, 300), 7);
  EXPECT_EQ(pwrite(fd, "CHANGED", 7, 300), 7);
  bool ahead = ReadDos(h, 128).substr(44, 7) != "CHANGED";
  EXPECT_EQ(pwrite(fd, was, 7, 300), 7);
  close(fd);
  return ahead;
}

// A handle whose sharing keeps every other open from writing reads ahead of the program,
// and whatever else it does sees the file where the program is: a seek, a write, a copy of
// the handle, a child's descriptor. Every other sharing mode reads from Linux each time.
TEST_F(DosFiles, ReadAheadOnlyWhereNobodyElseMayWrite) {
  const std::string data = Pattern(100000);
  const std::string path = root_ + "/SCREEN.ANS";
  struct Case {
    uint8_t mode;
    bool ahead;
  } cases[] = {
      {0x20, true},  {0x10, true},  {0x22, true},  // deny write, deny all, read-write deny write
      {0x40, false}, {0x30, false}, {0x00, false},  // deny none, deny read, compatibility
      {0x42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.mode));
    MakeFile("SCREEN.ANS", data);
    uint16_t h;
    ASSERT_EQ(DosOpen("D:\\SCREEN.ANS", c.mode, h), 0);
    EXPECT_EQ(ServesReadAhead(path, h), c.ahead);
    DosClose(h);
  }

  // Reads in a row across blocks and to the end; the position as the program has it.
  MakeFile("SCREEN.ANS", data);
  uint16_t h;
  ASSERT_EQ(DosOpen("D:\\SCREEN.ANS", 0x20, h), 0);
  std::string got;
  for (std::string part; (part = ReadDos(h, 128)).size() > 0;) got += part;
  EXPECT_EQ(got, data);
  EXPECT_EQ(ReadDos(h, 128), "");
  uint32_t at = 0;
  ASSERT_EQ(DosSeek(h, 0, 40000, at), 0);
  EXPECT_EQ(ReadDos(h, 128), data.substr(40000, 128));
  EXPECT_EQ(ReadDos(h, 1000), data.substr(40128, 1000));
  ASSERT_EQ(DosSeek(h, 1, 0, at), 0);
  EXPECT_EQ(at, 41128u);
  // A seek drops the block: a change behind it is read after one.
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, "CHANGED", 7, 41200), 7);
  close(fd);
  ASSERT_EQ(DosSeek(h, 0, 41128, at), 0);
  EXPECT_EQ(ReadDos(h, 128).substr(72, 7), "CHANGED");
  // Near the end: a short read, then nothing.
  ASSERT_EQ(DosSeek(h, 2, -50, at), 0);
  ReadDos(h, 10);
  EXPECT_EQ(ReadDos(h, 128), data.substr(99960));
  EXPECT_EQ(ReadDos(h, 128), "");
  // A copy of the handle and a child's descriptor go on from the program's place.
  ASSERT_EQ(DosSeek(h, 0, 0, at), 0);
  ReadDos(h, 128);
  ReadDos(h, 128);
  uint16_t copy;
  ASSERT_EQ(DosDuplicateHandle(h, copy), 0);
  EXPECT_EQ(ReadDos(copy, 128), data.substr(256, 128));
  EXPECT_EQ(ReadDos(h, 128), data.substr(384, 128));
  DosClose(copy);
  ReadDos(h, 128);
  EXPECT_EQ(lseek(DosHandleLinuxFd(h), 0, SEEK_CUR), 640);
  DosClose(h);

  // A write through the handle lands where the program is, and reading goes on after it.
  MakeFile("SCREEN.ANS", data);
  ASSERT_EQ(DosOpen("D:\\SCREEN.ANS", 0x22, h), 0);
  ReadDos(h, 128);
  ReadDos(h, 128);
  uint16_t done = 0;
  ASSERT_EQ(DosWrite(h, "WRITTEN", 7, done), 0);
  EXPECT_EQ(ReadDos(h, 128), data.substr(263, 128));
  DosClose(h);
  EXPECT_EQ(ReadFile("SCREEN.ANS"), data.substr(0, 256) + "WRITTEN" + data.substr(263));
}

// The answers a network file system gives the sharing locks, put in through the lock
// layer: the first lock calls on the gate and on the markers answer as scripted, the rest
// go to the kernel.
struct LockScript {
  int gate_errno = 0, gate_times = 0;      // write locks on the gate
  int marker_errno = 0, marker_times = 0;  // write locks on the sharing markers
  int get_calls = 0, pauses = 0, paused_ms = 0;
} g_script;

int ScriptedSetLock(int fd, struct flock* fl) {
  bool gate = fl->l_start == (off_t(1) << 62);
  int& times = gate ? g_script.gate_times : g_script.marker_times;
  if (fl->l_type == F_WRLCK && times > 0) {
    --times;
    errno = gate ? g_script.gate_errno : g_script.marker_errno;
    return -1;
  }
  return fcntl(fd, F_OFD_SETLK, fl);
}
int ScriptedGetLock(int fd, struct flock* fl) {
  ++g_script.get_calls;
  return fcntl(fd, F_OFD_GETLK, fl);
}
void ScriptedPause(int ms) {
  ++g_script.pauses;
  g_script.paused_ms += ms;
}
constexpr DosLockLayer kScriptedLocks = {ScriptedSetLock, ScriptedGetLock, ScriptedPause};

class DosLockAnswers : public DosFiles {
 protected:
  void TearDown() override {
    DosSetLockLayer(nullptr);
    DosFiles::TearDown();
  }
};

// "Locked" comes as EAGAIN from a local disk and as EACCES from SMB and some NFS servers;
// a held gate is waited for by the open's own pauses, up to a limit; a file system that
// keeps no locks (any other error) shares as DOS without SHARE. Nothing asks whether a
// lock is free first.
TEST_F(DosLockAnswers, EachAnswerOfTheLockCalls) {
  MakeFile("PCEDOOR.DA0", Pattern(1000));
  constexpr int kAlways = 1 << 30;
  struct Case {
    const char* what;
    LockScript script;
    uint16_t expect;
    int pauses;  // -1: until the limit
    bool holds;  // the open holds its markers: a writer is refused
  } cases[] = {
      {"every lock taken", {}, 0, 0, true},
      {"gate held three tries (EAGAIN)", {EAGAIN, 3, 0, 0}, 0, 3, true},
      {"gate held three tries (EACCES)", {EACCES, 3, 0, 0}, 0, 3, true},
      {"gate call interrupted", {EINTR, 1, 0, 0}, 0, 0, true},
      {"a marker call interrupted", {0, 0, EINTR, 1}, 0, 0, true},
      {"gate held past the limit", {EAGAIN, kAlways, 0, 0}, kDosErrSharingViolation, -1, false},
      {"a marker held (EAGAIN)", {0, 0, EAGAIN, 1}, kDosErrSharingViolation, 0, false},
      {"a marker held (EACCES)", {0, 0, EACCES, 1}, kDosErrSharingViolation, 0, false},
      {"no locks on this file system", {ENOLCK, kAlways, ENOLCK, kAlways}, 0, 0, false},
      {"locks refused otherwise", {0, 0, EINVAL, kAlways}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_script = c.script;
    DosSetLockLayer(&kScriptedLocks);
    uint16_t h;
    uint16_t e = DosOpen("D:\\PCEDOOR.DA0", 0x22, h);
    DosSetLockLayer(nullptr);
    EXPECT_EQ(e, c.expect);
    EXPECT_EQ(g_script.get_calls, 0);
    if (c.pauses >= 0) {
      EXPECT_EQ(g_script.pauses, c.pauses);
    } else {
      // Backing off to pauses of 16 ms, about two seconds in all.
      EXPECT_GE(g_script.paused_ms, 2000);
      EXPECT_LE(g_script.paused_ms, 2016);
      EXPECT_LE(g_script.pauses, 2000 / 16 + 5);
    }
    if (e == 0) {
      // Markers held or not, the handle reads ahead only when they keep writers out.
      EXPECT_EQ(ServesReadAhead(root_ + "/PCEDOOR.DA0", h), c.holds);
      uint16_t h2;
      uint16_t second = DosOpen("D:\\PCEDOOR.DA0", 0x41, h2);
      EXPECT_EQ(second, c.holds ? kDosErrSharingViolation : 0);
      if (second == 0) DosClose(h2);
      DosClose(h);
    }
    // Nothing is left held: the next open is exclusive.
    ASSERT_EQ(DosOpen("D:\\PCEDOOR.DA0", 0x12, h), 0);
    DosClose(h);
  }
}

}  // namespace

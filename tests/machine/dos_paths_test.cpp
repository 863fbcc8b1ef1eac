// Drive letters, separators, case folding and current directories of the emulated DOS.
#include <sys/stat.h>

#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/settings.h"
#include "machine/memory.h"
#include "support/temp_drive.h"

using namespace machine;

namespace {

class DosPaths : public TempDriveTest {};

TEST_F(DosPaths, ComponentsMatchWithoutRegardToCaseAndBothSeparators) {
  MakeDir("srv");
  MakeDir("srv/Bbs");
  MakeFile("srv/Bbs/pcedoor.da0", "x");
  struct Case {
    const char* dos;
    const char* linux_rel;  // empty: expect path not found
    bool exists;
  } cases[] = {
      {"D:\\SRV\\BBS\\PCEDOOR.DA0", "/srv/Bbs/pcedoor.da0", true},
      {"d:/srv/bbs/Pcedoor.Da0", "/srv/Bbs/pcedoor.da0", true},
      {"\\SRV\\BBS\\\\PCEDOOR.DA0", "/srv/Bbs/pcedoor.da0", true},  // doubled separator
      {"D:\\SRV\\BBS\\NEW.TXT", "/srv/Bbs/NEW.TXT", false},         // name kept for a create
      {"D:\\..\\..\\SRV\\.\\BBS\\PCEDOOR.DA0", "/srv/Bbs/pcedoor.da0", true},  // ".." stops at the root
      {"D:\\NOPE\\PCEDOOR.DA0", "", false},
      {"D:\\SRV\\BBS\\PCEDOOR.DA0\\X", "", false},  // a file is no directory
  };
  // The entry without a drive letter depends on D: being the current drive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    DosPath p;
    uint16_t e = DosResolvePath(c.dos, p);
    // A missing last component still resolves, with exists false, but a missing or non-directory
    // component before it is an error, and p is not examined then.
    if (!*c.linux_rel) {
      EXPECT_EQ(e, kDosErrPathNotFound);
      continue;
    }
    ASSERT_EQ(e, 0);
    // Matched components take their spelling from the disk, so SRV\BBS becomes srv/Bbs, while the
    // unmatched NEW.TXT keeps its typed case.
    EXPECT_EQ(p.linux_path, root_ + c.linux_rel);
    EXPECT_EQ(p.exists, c.exists);
  }
}

TEST_F(DosPaths, UnmappedDriveAndBadMapping) {
  DosPath p;
  EXPECT_EQ(DosResolvePath("Q:\\X", p), kDosErrPathNotFound);
  std::string bad = root_ + "/missing";
  setenv("VANTOR_DRIVE_E", bad.c_str(), 1);
  size_t before = MachineSettingErrors().size();
  DosDrivesInit();
  unsetenv("VANTOR_DRIVE_E");
  ASSERT_EQ(MachineSettingErrors().size(), before + 1);
  EXPECT_EQ(MachineSettingErrors().back(),
            "VANTOR_DRIVE_E=" + bad + ": not a directory; accepted: an existing Linux directory");
  EXPECT_FALSE(DosDriveMapped(4));
  EXPECT_TRUE(DosDriveMapped(2));  // C: is always there
  EXPECT_EQ(DosDriveRoot(2), "/");
}

// The environment names its shell before the drives are first used: naming a Linux path
// maps them from the settings first, as every other drive lookup does.
TEST_F(DosPaths, LinuxPathsAreNamedBeforeTheDrivesAreFirstUsed) {
  MakeDir("bin");
  DosDrivesReset();
  EXPECT_EQ(DosPathOfLinux(root_ + "/bin"), "D:\\bin");
  EXPECT_EQ(DosPathOfLinux("/bin/sh"), "C:\\bin\\sh");
}

TEST_F(DosPaths, CurrentDirectoryThroughInt21) {
  MakeDir("Work");
  MakeDir("Work/Sub");
  MakeFile("Work/Sub/f.txt", "hello");
  DosRegisterFileFunctions();
  DosDispatcherInit();
  // The terminating zero is written before the loop stops, because the DOS calls need it to find
  // the end of the name.
  auto poke = [](uint32_t a, const char* s) {
    for (size_t i = 0;; ++i) {
      PokeB(a + i, uint8_t(s[i]));
      if (!s[i]) break;
    }
  };
  Regs r;
  r.ah = 0x19;
  Intr(kIntDos, r);
  EXPECT_EQ(r.al, 3);  // D:, selected by the fixture

  poke(Linear(0x2000, 0), "work\\SUB");
  r = Regs();
  // The fresh Regs leaves dx at 0, the offset where the name was poked.
  r.ah = 0x3B;
  r.ds = 0x2000;
  Intr(kIntDos, r);
  ASSERT_FALSE(r.flags & kFlagCarry);

  r = Regs();
  r.ah = 0x47;
  // Unlike function 19h, this call counts drives from 1 for A: and takes 0 as the current drive.
  r.dl = 0;
  r.ds = 0x2000;
  r.si = 0x100;
  Intr(kIntDos, r);
  ASSERT_FALSE(r.flags & kFlagCarry);
  std::string cwd;
  for (uint32_t a = Linear(0x2000, 0x100); PeekB(a); ++a) cwd += char(PeekB(a));
  // The answer has the case found on disk, not the one typed, and carries no drive letter or
  // leading backslash.
  EXPECT_EQ(cwd, "Work\\Sub");

  // Relative names now resolve there, and the Linux working directory followed.
  DosPath p;
  ASSERT_EQ(DosResolvePath("F.TXT", p), 0);
  EXPECT_TRUE(p.exists);
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), root_ + "/Work/Sub");

  poke(Linear(0x2000, 0), "D:\\NOWHERE");
  r = Regs();
  r.ah = 0x3B;
  r.ds = 0x2000;
  Intr(kIntDos, r);
  EXPECT_TRUE(r.flags & kFlagCarry);
  EXPECT_EQ(r.ax, kDosErrPathNotFound);

  r = Regs();
  r.ah = 0x47;
  r.dl = 17;  // Q:, unmapped
  r.ds = 0x2000;
  r.si = 0x100;
  Intr(kIntDos, r);
  EXPECT_TRUE(r.flags & kFlagCarry);
  EXPECT_EQ(r.ax, kDosErrBadDrive);
}

TEST(DosWildcards, MatchLikeDos) {
  struct Case {
    const char* pat;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},       {"*.*", "demo.ans", true},   {"*", "README", true},
      {"*", "demo.ans", false},      {"DEMO.*", "demo.ans", true}, {"DEMO.A?S", "Demo.AnS", true},
      {"DE??.ANS", "DE.ANS", true},  {"DE??.ANS", "DEMOX.ANS", false},
      {"*.ASC", "demo.ans", false},  {"PCEDOOR.DA?", "PCEDOOR.DA3", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosWildcardMatch(c.pat, c.name), c.match) << c.pat << " vs " << c.name;
}

}  // namespace

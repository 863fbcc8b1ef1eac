// Command resolution: path analysis, the search through the current directory and PATH,
// the command processor, the swap directory and redirection parsing.
#include "shell/command.h"

#include <gtest/gtest.h>

#include "machine/cpu.h"
#include "shell_fixture.h"

namespace {

// Resolves command names and paths against a small tree on the scratch drive D:, starting in
// D:\CUR. FOO, BOTH and EB exist in several forms, so the file that is picked shows the search
// order. FindCommand returns a kind and rewrites its argument to the full path found, while
// AnalyzePath returns flag bits and fills a PathParts. PATH, COMSPEC, TMP and TEMP steer the
// results and are set within the tests, mainly through PutEnvVar.
class Command : public ShellDirTest {
 protected:
  void SetUp() override {
    ShellDirTest::SetUp();
    MakeDir("CUR");
    MakeDir("BIN");
    MakeDir("X");
    MakeDir("X/Y");
    MakeFile("CUR/FOO.EXE");
    MakeFile("CUR/BOTH.EXE");
    MakeFile("CUR/BOTH.COM");
    MakeFile("CUR/NOTES.TXT");
    MakeFile("BIN/FOO.COM");
    MakeFile("BIN/BAR.BAT");
    MakeFile("BIN/ONLY.EXE");
    MakeFile("BIN/EB.BAT");
    MakeFile("BIN/EB.EXE");
    ASSERT_EQ(machine::DosChangeDir("D:\\CUR"), 0);
  }
  // Drive 3 is D:, counting A: as 0. The directory comes back without drive or leading backslash,
  // as in "X\Y".
  std::string Cwd() {
    std::string d;
    machine::DosGetCurrentDir(3, d);
    return d;
  }
};

TEST_F(Command, FindsCurrentDirectoryBeforePathAndComBeforeExeBeforeBat) {
  // A drive that does not exist and an empty element are passed over.
  PutEnvVar("PATH=Q:\\NOPE;;D:\\BIN");
  // Kind 1 is a program, 2 a batch file and 0 nothing found; -2 means the directory is missing, -3
  // a wildcard or no file name.
  struct Case {
    const char* command;
    int kind;
    const char* full;
  } cases[] = {
      {"FOO", 1, "D:\\CUR\\FOO.EXE"},     // current directory first, though BIN has FOO.COM
      {"BOTH", 1, "D:\\CUR\\BOTH.COM"},   // .COM before .EXE in one directory
      {"BAR", 2, "D:\\BIN\\BAR.BAT"},     // along PATH, a batch file
      {"bar.bat", 2, "D:\\BIN\\bar.bat"},
      {"ONLY", 1, "D:\\BIN\\ONLY.EXE"},
      {"EB", 1, "D:\\BIN\\EB.EXE"},         // .EXE before .BAT
      {"NOTES.TXT", 1, "D:\\CUR\\NOTES.TXT"},  // any other extension counts as a program
      {"D:\\CUR\\ONLY", 0, nullptr},      // with a directory: never along PATH
      {"D:ONLY", 0, nullptr},             // with a drive: neither
      {"MISSING", 0, nullptr},
      {"*.EXE", -3, nullptr},
      {"D:\\CUR\\", -3, nullptr},         // no file name
      {"D:\\NOPE\\FOO", -2, nullptr},
  };
  for (const Case& c : cases) {
    // The argument is overwritten with the path found, so each case works on its own string.
    ShortStr cmd = c.command;
    EXPECT_EQ(FindCommand(cmd), c.kind) << c.command;
    if (c.full) {
      EXPECT_EQ(cmd.Str(), c.full) << c.command;
    }
  }
  EXPECT_EQ(Cwd(), "CUR");
}

TEST_F(Command, AnalyzePathResultsAndDirectoryLeftAsItWas) {
  ASSERT_EQ(machine::DosChangeDir("D:\\X\\Y"), 0);
  // For an existing entry the high byte holds its attribute, 0x10 for a directory and 0x20 for a
  // file. Names are cut to eight characters and extensions to three, which is why "notes.txtxx"
  // finds notes.txt. The error cases leave full empty.
  struct Case {
    const char* path;
    uint16_t option;
    int flags;
    const char* full;
  } cases[] = {
      {"...", 0, kPathDir | kPathDirectory, "D:\\"},
      {"..\\..", 0, kPathDir | kPathDirectory, "D:\\"},
      {"..", 0, kPathDir | kPathDirectory, "D:\\X\\"},
      {"D:\\X", 0, kPathDrive | kPathDir | (0x10 << 8), "D:\\X\\"},   // a directory joins the dir
      {"D:\\X", 1, kPathDrive | kPathDir | kPathName, "D:\\X"},       // option 1: stays a name
      {"D:F?O.*", 0, kPathDrive | kPathName | kPathExt | kPathWild, "D:\\X\\Y\\F?O.*"},
      {"d:\\cur\\notes.txtxx", 0,
       kPathDrive | kPathDir | kPathName | kPathExt | kPathExists | (0x20 << 8), "D:\\CUR\\notes.txt"},
      {"D:\\CUR\\LONGFILENAME.C", 0, kPathDrive | kPathDir | kPathName | kPathExt, "D:\\CUR\\LONGFILE.C"},
      {"..x", 0, kPathBadDots, ""},
      {"Q:FOO", 0, kPathNoDrive, ""},
      {"1:FOO", 0, kPathBadLetter, ""},
      {"D:\\NOPE\\", 0, kPathNoDir, ""},
      {"D:\\AAAAAAAAAA\\BBBBBBBBBB\\CCCCCCCCCC\\DDDDDDDDDD\\EEEEEEEEEE\\FFFFFFFFFF\\G\\X", 0,
       kPathDirTooLong, ""},
  };
  for (const Case& c : cases) {
    PathParts p;
    EXPECT_EQ(AnalyzePath(c.path, c.option, p), c.flags) << c.path;
    EXPECT_EQ(p.full.Str(), c.full) << c.path;
    EXPECT_EQ(Cwd(), "X\\Y") << c.path;
  }
}

int g_asked = 0;
// Counts how often it is asked and answers 3, DOS's code for failing the call.
void CountingCriticalHandler(machine::Regs& r) {
  ++g_asked;
  r.al = 3;
}

TEST_F(Command, DriveNotReadyIsACriticalErrorAndDosAsksNothing) {
  MakeDir("floppy");
  // A: is tied to a real directory while the drives are set up and loses it afterwards, which acts
  // as a drive without a disk. D: is selected again after the new set-up.
  setenv("VANTOR_DRIVE_A", (root_ + "/floppy").c_str(), 1);
  machine::DosDrivesInit();
  machine::DosSelectDrive(3);
  ASSERT_EQ(rmdir((root_ + "/floppy").c_str()), 0);  // the disk is gone
  machine::IntHandler before = machine::GetIntVec(0x24);
  machine::SetIntVec(0x24, CountingCriticalHandler);
  g_asked = 0;
  PathParts p;
  // The drive error must come back as a result, without the installed handler being called.
  EXPECT_EQ(AnalyzePath("A:FOO", 0, p), kPathCritical);
  EXPECT_EQ(p.full.Str(), "");
  EXPECT_EQ(g_asked, 0);
  EXPECT_EQ(machine::GetIntVec(0x24), &CountingCriticalHandler);  // put back
  // Along PATH the drive is one more element that fails.
  PutEnvVar("PATH=A:\\;D:\\BIN");
  ShortStr cmd = "ONLY";
  EXPECT_EQ(FindCommand(cmd), 1);
  machine::SetIntVec(0x24, before);
}

TEST_F(Command, CommandProcessorFromComspec) {
  MakeFile("BIN/CMD.COM");
  // Leading spaces are skipped, and what follows the program name goes to ComspecArgs with a space
  // added at its end.
  PutEnvVar("COMSPEC=  D:\\BIN\\CMD.COM /E:1024");
  FindComspec();
  EXPECT_EQ(Comspec.Str(), "D:\\BIN\\CMD.COM");
  EXPECT_EQ(ComspecArgs.Str(), "/E:1024 ");
  ShortStr empty;
  // An empty command stands for the command processor itself, which has its own kind, 3.
  EXPECT_EQ(FindCommand(empty), 3);

  ShellModuleInit();  // COMSPEC unset and no COMMAND.COM anywhere
  PutEnvVar("COMSPEC=");
  PutEnvVar("PATH=D:\\BIN");
  FindComspec();
  EXPECT_EQ(Comspec.Str(), "");
  EXPECT_EQ(FindCommand(empty), kPathNoProcessor);

  ShellModuleInit();  // a COMSPEC naming nothing falls back to COMMAND.COM along PATH
  MakeFile("BIN/COMMAND.COM");
  PutEnvVar("COMSPEC=D:\\NOTHERE.COM");
  PutEnvVar("PATH=D:\\BIN");
  FindComspec();
  EXPECT_EQ(Comspec.Str(), "D:\\BIN\\COMMAND.COM");
  EXPECT_EQ(ComspecArgs.Str(), "");
}

TEST_F(Command, MachineNamesTheUsersShellWhenTheEnvironmentNamesNoProcessor) {
  // SHELL belongs to the whole test process, so its value is kept here and put back at the end.
  std::string shell = getenv("SHELL") ? getenv("SHELL") : "";
  // The variables must be changed before DosProcessInit, which builds the DOS environment from
  // them.
  unsetenv("COMSPEC");
  setenv("SHELL", "/bin/sh", 1);
  machine::DosProcessInit();
  ShellModuleInit();
  EXPECT_EQ(GetEnvVar("COMSPEC").Str(), "C:\\bin\\sh");
  FindComspec();
  EXPECT_EQ(Comspec.Str(), "C:\\bin\\sh");  // a Linux program needs no extension
  if (shell.empty()) unsetenv("SHELL");
  else setenv("SHELL", shell.c_str(), 1);
}

TEST_F(Command, SwapDirectoryFromTmpThenTempThenCurrent) {
  MakeDir("TEMPD");
  PutEnvVar("TMP=D:\\TEMPD");
  ShortStr dir;
  ASSERT_TRUE(FindSwapDir(dir));
  EXPECT_EQ(dir.Str(), "D:\\TEMPD\\");
  // TMP now names a missing directory, so the search moves on to TEMP, whose path comes back in
  // capitals with a closing backslash.
  PutEnvVar("TMP=D:\\GONE");
  PutEnvVar("TEMP=d:\\x\\y");
  ASSERT_TRUE(FindSwapDir(dir));
  EXPECT_EQ(dir.Str(), "D:\\X\\Y\\");
  // TMP still names D:\GONE, so with TEMP deleted only the current directory is left.
  PutEnvVar("TEMP=");
  ASSERT_TRUE(FindSwapDir(dir));
  EXPECT_EQ(dir.Str(), "D:\\CUR\\");
}

TEST(Redirection, ParsesOperatorsAndCutsTheParameters) {
  // A leading '>' in out or err means append: ">>out.txt" gives ">out.txt". ">&" names the error
  // output. The parameters are cut at the first operator, so "|more" and "trailing" are dropped.
  struct Case {
    const char* params;
    bool ok;
    const char *in, *out, *err, *rest;
  } cases[] = {
      {"x <in.txt >>out.txt", true, "in.txt", ">out.txt", "", "x "},
      {"y >&err.txt >o", true, "", "o", "err.txt", "y "},
      {"z >&>e", true, "", "", ">e", "z "},
      {"a >o|more", true, "", "o", "", "a "},
      {"b >  spaced  trailing", true, "", "spaced", "", "b "},
      {"<a <b", false, nullptr, nullptr, nullptr, nullptr},  // input named twice
      {"x >   ", false, nullptr, nullptr, nullptr, nullptr},  // no name
      {"x >>", false, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ShortStr params = c.params, in, out, err;
    // ParseRedirection takes the first operator's position counted from 1: in "x <in.txt" the '<'
    // has index 2, so start is 3. Zero means none was found yet.
    int start = 0;
    for (int i = 0; i < params.Length() && !start; ++i)
      if (params[i] == '<' || params[i] == '>') start = i + 1;
    EXPECT_EQ(ParseRedirection(params, start, in, out, err), c.ok) << c.params;
    // After a refusal the strings are not looked at, which is why those cases hold null pointers.
    if (!c.ok) continue;
    EXPECT_EQ(in.Str(), c.in) << c.params;
    EXPECT_EQ(out.Str(), c.out) << c.params;
    EXPECT_EQ(err.Str(), c.err) << c.params;
    EXPECT_EQ(params.Str(), c.rest) << c.params;
  }
}

}  // namespace

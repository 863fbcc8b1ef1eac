// The swap-and-exec engine: round trips through EMS, XMS and a swap file with the door's
// blocks among foreign ones, what the child is given, redirection, the results, and the
// end with 255 when the door's block cannot be grown back.
#include "shell/swap.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "machine/dos/exec.h"
#include "machine/dos/memory.h"
#include "machine/ems.h"
#include "machine/memory.h"
#include "machine/xms.h"
#include "shell/dos_call.h"
#include "shell/swap_internal.h"
#include "shell_fixture.h"

namespace {

using machine::Linear;
using machine::PeekB;
using machine::PokeB;

// Runs child scripts through ExecSwapped and checks that the door's memory, handles and files come
// back as they were. UsedBlocks takes snapshots of the DOS memory chain, Alloc lays blocks of the
// door and of a foreign owner side by side, and a child hook looks at the machine while the child
// runs. The hook is a plain function, so it shares g_ring, g_churn, g_seen and g_swap_dir with the
// tests, which set what it needs before the call. Cases where the door does not come back end the
// process and therefore run under EXPECT_EXIT.
constexpr uint16_t kForeignOwner = 0x0BAD;

// mcb is the segment of the block's header; its memory starts one segment later. size counts
// 16-byte paragraphs without the header.
struct BlockView {
  uint16_t mcb, owner, size;
  std::vector<uint8_t> bytes;
};

// Every block in use, with its contents (the door's own block without the scratch
// paragraphs the shell layer talks to DOS through).
std::vector<BlockView> UsedBlocks() {
  std::vector<BlockView> v;
  for (uint16_t m = machine::DosFirstMcb();;) {
    uint8_t sig = machine::McbSig(m);
    // A bad signature or a header past the arena would send the walk through arbitrary memory, so
    // it stops with a failure.
    if ((sig != machine::kMcbMiddle && sig != machine::kMcbLast) || m >= machine::kArenaEnd) {
      ADD_FAILURE() << "the chain is broken at " << m;
      break;
    }
    BlockView b{m, machine::McbOwner(m), machine::McbSize(m), {}};
    // Free blocks are left out, since only blocks in use have to come back the same.
    if (b.owner != machine::kMcbFree) {
      uint32_t a = Linear(uint16_t(m + 1), 0);
      for (uint32_t i = 0; i < uint32_t(b.size) * 16; ++i) {
        bool scratch = m + 1 == machine::CurrentPsp() && i >= 0x1000 && i < 0x2000;
        // Scratch bytes are stored as 0 instead of being skipped, so an index into bytes is still
        // an offset into the block.
        b.bytes.push_back(scratch ? 0 : PeekB(a + i));
      }
      v.push_back(b);
    }
    if (machine::McbSig(m) == machine::kMcbLast) break;
    // The next header follows the block directly: one paragraph for this header plus size
    // paragraphs.
    m = uint16_t(m + machine::McbSize(m) + 1);
  }
  return v;
}

// Allocates through DOS, then rewrites the header so that the block can belong to another program.
// The signature is read back and kept, because it tells whether the block is the last in the
// chain. The fill changes with the offset, so contents restored a few bytes off would show; the
// first byte is fill itself.
uint16_t Alloc(uint16_t paras, uint16_t owner, uint8_t fill) {
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(machine::DosAllocate(paras, seg, largest), 0);
  machine::McbWrite(uint16_t(seg - 1), machine::McbSig(uint16_t(seg - 1)), owner, paras);
  for (uint32_t i = 0; i < uint32_t(paras) * 16; ++i) PokeB(Linear(seg, 0) + i, uint8_t(fill + i * 7));
  return seg;
}

// What the child hook saw of the machine while the child ran.
struct ChildView {
  bool ringFreed = false, programFreed = false;
  int emsHandles = 0, xmsHandles = 0;
  std::string program, tail;
  uint16_t envSeg = 0;
} g_seen;
// Segment of a door block of 63 paragraphs, or 1008 bytes, so offset 999 in WatchChild is still
// inside it.
uint16_t g_ring = 0;
bool g_churn = false;

// Runs while the child runs and copies what it sees into g_seen, since the door's memory is
// restored before the test can look. Finding kFreedFill in the ring and at offset 0x4000 of the
// door's block shows that both were given back to DOS.
void WatchChild() {
  g_seen.ringFreed = PeekB(Linear(g_ring, 0)) == machine::kFreedFill &&
                     PeekB(Linear(g_ring, 999)) == machine::kFreedFill;
  uint16_t psp = machine::CurrentPsp();
  g_seen.programFreed = PeekB(Linear(psp, 0x4000)) == machine::kFreedFill;
  g_seen.emsHandles = machine::EmsOpenHandles();
  g_seen.xmsHandles = machine::XmsOpenHandles();
  g_seen.program = shell_dos::GetZ(psp, swap::kResProgram).Str();
  uint32_t t = Linear(psp, swap::kResTail);
  g_seen.tail.clear();
  // The tail starts with a length byte, and the characters follow it.
  for (int i = 0; i < PeekB(t); ++i) g_seen.tail += char(PeekB(t + 1 + uint32_t(i)));
  // The first word of DOS's EXEC parameter block is the segment of the child's environment.
  g_seen.envSeg = machine::PeekW(Linear(psp, swap::kResExecBlock));
  if (g_churn) {
    // Another program takes all free memory and gives it back: the free blocks around
    // the door's old places are joined, and their headers are gone.
    uint16_t seg, largest;
    // No block of 0xFFFF paragraphs can be had; the call fails and reports the largest free size,
    // which the next call takes whole.
    machine::DosAllocate(0xFFFF, seg, largest);
    ASSERT_EQ(machine::DosAllocate(largest, seg, largest), 0);
    machine::DosRelease(seg);
  }
}

void StayResident() {
  // A child that keeps memory right after the door's resident area.
  uint16_t seg, largest;
  // One paragraph is enough to keep the door's block from growing back, and the foreign owner
  // marks it as another program's.
  machine::DosAllocate(1, seg, largest);
  machine::McbWrite(uint16_t(seg - 1), machine::kMcbMiddle, kForeignOwner, 1);
}

class Swap : public ShellDirTest {
 protected:
  void SetUp() override {
    ShellDirTest::SetUp();
    machine::EmsInit(4096);
    machine::XmsInit(16384);
    // Echoes its arguments, notes the variable it got, ends with its first argument.
    MakeFile("CHILD.SH",
             "#!/bin/sh\necho \"$@\"\necho \"$FOO\" > \"$0.env\"\n"
             "case \"$1\" in ''|*[!0-9]*) exit 0;; esac\nexit \"$1\"\n");
    // The host runs the script itself, so it needs the execute bit.
    chmod((root_ + "/CHILD.SH").c_str(), 0755);
    // The link puts a shell on D:, so the command processor has the fixed name D:\sh in the
    // expected results.
    ASSERT_EQ(symlink("/bin/sh", (root_ + "/sh").c_str()), 0);
    PutEnvVar("COMSPEC=D:\\sh");
    PutEnvVar("FOO=from-the-copy");
    g_seen = ChildView();
    g_churn = false;
    // WatchChild is the default; tests that need another hook replace it after this.
    machine::DosSetChildHook(WatchChild);
  }
  void TearDown() override {
    machine::DosSetChildHook(nullptr);
    ShellDirTest::TearDown();
  }
};

TEST_F(Swap, RoundTripThroughEachMediumRestoresEveryBlockInPlace) {
  MakeDir("SWAP");
  PutEnvVar("TMP=D:\\SWAP");
  MakeFile("PLAIN.EXE", "not a program");
  struct Case {
    uint16_t method;
    bool churn;
    const char* program;
    uint16_t result;
  } cases[] = {{swap::kSwapEms, false, "D:\\CHILD.SH", 3},
               {swap::kSwapXms, true, "D:\\CHILD.SH", 3},
               {swap::kSwapFile, true, "D:\\CHILD.SH", 3},
               {swap::kSwapEms, true, "D:\\CHILD.SH", 3},
               // EXEC refuses the program: the door comes back all the same.
               {swap::kSwapFile, false, "D:\\PLAIN.EXE", 0x305}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.program);
    // Starts each case with a fresh chain, without the blocks allocated for the case before.
    machine::DosProcessInit();
    PutEnvVar("FOO=from-the-copy");
    // The door's rings lie between blocks of other programs.
    g_ring = Alloc(63, machine::CurrentPsp(), 0x11);
    Alloc(20, kForeignOwner, 0x22);
    uint16_t ring2 = Alloc(200, machine::CurrentPsp(), 0x33);
    // With foreign blocks on both sides, the second ring fits back only into its exact old place.
    Alloc(5, kForeignOwner, 0x44);
    uint16_t psp = machine::CurrentPsp();
    // Starts at 0x2000, past the scratch paragraphs UsedBlocks blanks out, and varies by offset so
    // that a lost or shifted piece of the image shows.
    for (uint32_t i = 0x2000; i < 0x10000; ++i) PokeB(Linear(psp, 0) + i, uint8_t(i * 13));
    // Set before the snapshot, so that the tail in the program header is compared as well.
    machine::DosSetCommandTail(" -N2 -L");
    std::vector<BlockView> before = UsedBlocks();
    int emsFree = machine::EmsFreePages();
    uint32_t xmsFree = machine::XmsFreeKb();
    g_churn = c.churn;

    g_seen = ChildView();
    // Otherwise the check on FOO could pass on the file written by the case before.
    std::remove((root_ + "/CHILD.SH.env").c_str());
    // The child ends with its first argument, hence 3. Asking for 0xFFFF forces the swap, as there
    // is never that much memory free.
    uint16_t r = ExecSwapped(c.program, "3", c.method, 0xFFFF, true);
    EXPECT_EQ(r, c.result);
    // When EXEC refuses the program no child has run, so g_seen has nothing to compare.
    if (c.result == 3) {
      EXPECT_TRUE(g_seen.ringFreed);
      EXPECT_TRUE(g_seen.programFreed);
      // One EMS handle is open even when EMS is not the medium, so a swap to EMS makes two; XMS
      // starts from none.
      EXPECT_EQ(g_seen.emsHandles, c.method == swap::kSwapEms ? 2 : 1);
      EXPECT_EQ(g_seen.xmsHandles, c.method == swap::kSwapXms ? 1 : 0);
      EXPECT_EQ(g_seen.envSeg, psp + 88);  // the copy travels in the resident area
      EXPECT_EQ(ReadFile("CHILD.SH.env"), "from-the-copy\n");
    }

    std::vector<BlockView> after = UsedBlocks();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      // The header must be at the same segment, because pointers the door holds into its blocks
      // are good only there.
      EXPECT_EQ(after[i].mcb, before[i].mcb) << i;
      EXPECT_EQ(after[i].owner, before[i].owner) << i;
      EXPECT_EQ(after[i].size, before[i].size) << i;
      EXPECT_TRUE(after[i].bytes == before[i].bytes) << "block " << i << " at " << before[i].mcb;
    }
    EXPECT_EQ(PeekB(Linear(ring2, 0)), 0x33);
    // A medium that was not released after the swap would leave fewer pages or kilobytes free.
    EXPECT_EQ(machine::EmsFreePages(), emsFree);
    EXPECT_EQ(machine::XmsFreeKb(), xmsFree);
    std::string cmd = "ls -A '" + root_ + "/SWAP' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    int files = -1;
    ASSERT_EQ(fscanf(p, "%d", &files), 1);
    pclose(p);
    EXPECT_EQ(files, 0) << "the swap file is deleted";
  }
}

TEST_F(Swap, EmsFirstThenXmsWithXmsFirstAndNoMediumIsReported) {
  // With this method EMS is taken first, seen as the second EMS handle; adding kXmsFirst moves the
  // swap to XMS and leaves EMS at one.
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(g_seen.emsHandles, 2);
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "", 0x207 | swap::kXmsFirst, 0xFFFF, true), 0);
  EXPECT_EQ(g_seen.xmsHandles, 1);
  EXPECT_EQ(g_seen.emsHandles, 1);
  // Without EMS, and with no other medium allowed, the call reports 0x101 and does not run the
  // child unswapped.
  machine::EmsInit(0);
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "", swap::kSwapEms, 0xFFFF, true), 0x101);
  // Enough memory already free: nothing is swapped.
  g_ring = Alloc(63, machine::CurrentPsp(), 0x11);
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "5", swap::kSwapEms, 0x100, true), 5);
  EXPECT_FALSE(g_seen.ringFreed);
  EXPECT_NE(g_seen.envSeg, machine::CurrentPsp() + 88);  // the block itself, where it lies
  EXPECT_NE(g_seen.envSeg, 0);
}

TEST_F(Swap, WhatTheChildIsGivenAndTheEngineResults) {
  MakeFile("RUN.BAT", "#!/bin/sh\nexit 0\n");
  chmod((root_ + "/RUN.BAT").c_str(), 0755);
  MakeFile("PLAIN.EXE", "not a program");
  // The high byte of a failure tells the stage: 2 is the search, 3 EXEC, 4 the environment, 6
  // redirection. For the search, the low byte follows FindCommand, so its -3 for a wildcard
  // becomes 0x203. A result below 0x100 is the child's own code.
  struct Case {
    const char *program, *params;
    uint16_t result;
    const char *seenProgram, *seenTail;
  } cases[] = {
      {"", "", 0, "D:\\sh", ""},                            // the command processor alone
      {"", "/C exit 4", 4, "D:\\sh", "/C exit 4"},
      {"RUN", "a b", 0, "D:\\sh", "/c D:\\RUN.BAT a b"},    // a batch file through it
      {"D:\\CHILD.SH", "9", 9, "D:\\CHILD.SH", "9"},
      {"NOSUCH", "", 0x200, nullptr, nullptr},
      {"*.SH", "", 0x203, nullptr, nullptr},
      {"D:\\NODIR\\X", "", 0x202, nullptr, nullptr},
      {"D:\\CHILD.SH", "x <", 0x600, nullptr, nullptr},
      {"D:\\PLAIN.EXE", "", 0x305, nullptr, nullptr},  // DOS refuses it: access denied
  };
  for (const Case& c : cases) {
    g_seen = ChildView();
    EXPECT_EQ(ExecSwapped(c.program, c.params, 0x207, 0xFFFF, true), c.result) << c.program;
    if (c.seenProgram) {
      EXPECT_EQ(g_seen.program, c.seenProgram) << c.program;
      EXPECT_EQ(g_seen.tail, c.seenTail) << c.program;
    }
  }
  // An environment past DOS's 32 KB cannot be given to the child.
  for (int i = 0; i < 140; ++i)
    PutEnvVar(ShortStr("BIG") + char('A' + i % 26) + char('A' + i / 26) + "=" +
              ShortStr::Repeat('x', 240));
  // Each variable takes 5 + 1 + 240 characters and a closing zero, so 140 of them come to 34,580
  // bytes, above 32,768.
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "", 0x207, 0xFFFF, true), 0x400);
  ShellModuleInit();
  PutEnvVar("PATH=D:\\NONE");
  // The user's shell named by the machine is gone too: no command processor.
  PutEnvVar("COMSPEC=D:\\NOTHING");
  // COMSPEC names nothing and PATH leads nowhere, so an empty command has no processor to stand
  // for.
  EXPECT_EQ(ExecSwapped("", "", 0x207, 0xFFFF, true), 0x207);
}

TEST_F(Swap, RedirectionAppendsAndHandlesAndCommandTailComeBackUnchanged) {
  MakeFile("OUT.TXT", "old\n");
  machine::DosSetCommandTail(" -L");
  uint16_t kept = 0;
  // Opened before the child runs and read after it, to show that an open handle and its file
  // position survive.
  ASSERT_EQ(machine::DosOpen("D:\\OUT.TXT", machine::kDosAccessRead, kept), 0);
  uint32_t psp = Linear(machine::CurrentPsp(), 0);
  std::vector<uint8_t> header(0x100);
  // The first 0x100 bytes are the program header, which holds the handle table and the command
  // tail that redirection and EXEC could disturb.
  for (uint32_t i = 0; i < 0x100; ++i) header[i] = PeekB(psp + i);

  // ">>" keeps the old line here and creates the missing file in the next call, while a single ">"
  // replaces the contents.
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "hello >>D:\\OUT.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(ReadFile("OUT.TXT"), "old\nhello\n");
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "new >>D:\\NEW.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(ReadFile("NEW.TXT"), "new\n");
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "over >D:\\NEW.TXT", 0x207, 0xFFFF, true), 0);
  EXPECT_EQ(ReadFile("NEW.TXT"), "over\n");
  // A file in a directory that does not exist: path not found, the door carries on.
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "x >D:\\NODIR\\F", 0x207, 0xFFFF, true), 0x603);
  // The low byte is DOS's own error: 2 for a missing file here, 3 for a missing path above.
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "x <D:\\NOFILE", 0x207, 0xFFFF, true), 0x602);

  for (uint32_t i = 0; i < 0x100; ++i) EXPECT_EQ(PeekB(psp + i), header[i]) << "offset " << i;
  char buf[4] = {};
  uint16_t done = 0;
  // The file has grown to two lines, but the kept handle still reads from the start.
  EXPECT_EQ(machine::DosRead(kept, buf, 3, done), 0);
  EXPECT_EQ(std::string(buf, done), "old");
  EXPECT_EQ(machine::DosHandleDevice(1), 1);  // standard output is the console again
}

TEST_F(Swap, TheChildGetsNoDescriptorOfTheDoorAboveHandleFour) {
  // Files the door holds, as DOS handles and as bare descriptors a host may have passed
  // (a caller's socket) at any number the process allows.
  uint16_t doorFile = 0;
  MakeFile("KEPT.TXT", "kept");
  ASSERT_EQ(machine::DosOpen("D:\\KEPT.TXT", machine::kDosAccessRead, doorFile), 0);
  int base = open("/dev/null", O_RDONLY);
  ASSERT_GE(base, 0);
  // 1023 and 1024 lie on both sides of a common descriptor limit, so closing only a fixed low
  // range would not be enough.
  std::vector<int> passed = {7, 1023, 1024, 1500};
  struct rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur > 4096) passed.push_back(4095);
  std::vector<int> made;
  // Numbers the process limit forbids are skipped, and only those really made are probed.
  for (int fd : passed)
    if (rlim_t(fd) < lim.rlim_cur && dup2(base, fd) == fd) made.push_back(fd);
  close(base);
  // The shell prints each listed number that is open in its own process. The engine cuts the
  // redirection off the parameters and applies it to the whole child, so numbers printed by the
  // loop would land in FDS.TXT before "end".
  std::string probe = "/C for f in 5 6 8 9 10 11 12 19 20";
  for (int fd : made) probe += " " + std::to_string(fd);
  probe += "; do [ -e /proc/$$/fd/$f ] && echo $f; done; echo end >D:\\FDS.TXT";
  EXPECT_EQ(ExecSwapped("", probe.c_str(), 0x207, 0xFFFF, true), 0);
  for (int fd : made) close(fd);
  EXPECT_EQ(ReadFile("FDS.TXT"), "end\n");
  char buf[5] = {};
  uint16_t done = 0;
  // The door's file must be hidden from the child, not closed: it still reads here.
  EXPECT_EQ(machine::DosRead(doorFile, buf, 4, done), 0);
  EXPECT_EQ(std::string(buf, done), "kept");
}

std::string g_swap_dir;
std::vector<unsigned> g_swap_modes;
// Used as the child hook, because the swap file exists only while the door is swapped out. It
// records the permission bits of each entry not starting with a dot.
void NoteSwapFiles() {
  g_swap_modes.clear();
  if (DIR* d = opendir(g_swap_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (e->d_name[0] != '.' && stat((g_swap_dir + "/" + e->d_name).c_str(), &st) == 0)
        g_swap_modes.push_back(unsigned(st.st_mode & 0777));
    }
    closedir(d);
  }
}

TEST_F(Swap, SwapFileIsMadeAfreshAndForTheDoorAlone) {
  MakeDir("SWAP");
  PutEnvVar("TMP=D:\\SWAP");
  g_swap_dir = root_ + "/SWAP";
  machine::DosSetChildHook(NoteSwapFiles);
  EXPECT_EQ(ExecSwapped("D:\\CHILD.SH", "", swap::kSwapFile, 0xFFFF, true), 0);
  // Exactly one file, readable and writable by its owner alone.
  EXPECT_EQ(g_swap_modes, std::vector<unsigned>{0600});
  // A link planted where the file is to be made is not written through.
  MakeFile("VICTIM", "precious");
  ASSERT_EQ(symlink((root_ + "/VICTIM").c_str(), (root_ + "/SWAP/TAKEN").c_str()), 0);
  uint16_t h = 0;
  // Creation must fail on a name already taken, even by a link; following the link would overwrite
  // VICTIM.
  EXPECT_EQ(machine::DosCreateTemporary("D:\\SWAP\\TAKEN", 0, h), machine::kDosErrFileExists);
  EXPECT_EQ(ReadFile("VICTIM"), "precious");
}

TEST_F(Swap, ChildStayingResidentAfterTheResidentAreaEndsTheDoorWith255) {
  machine::DosSetChildHook(StayResident);
  // EXPECT_EXIT runs the call in a separate process, so the exit does not end the test program.
  EXPECT_EXIT(ExecSwapped("D:\\CHILD.SH", "", 0x207, 0xFFFF, true), ::testing::ExitedWithCode(255), "");
}

// The door's block grows back, but a child kept memory where the door's ring lay.
void TakeTheRingsPlace() {
  uint16_t seg, largest;
  uint16_t psp = machine::CurrentPsp();
  // The size makes the next header land just before the ring. With free memory starting at psp +
  // 88, one paragraph goes to this block's own header, which leaves (g_ring - 1) - (psp + 88) - 1
  // for its body.
  ASSERT_EQ(machine::DosAllocate(uint16_t(g_ring - 1 - (psp + 88) - 1), seg, largest), 0);
  uint16_t held = seg;
  ASSERT_EQ(machine::DosAllocate(1, seg, largest), 0);
  ASSERT_EQ(seg, g_ring);
  machine::McbWrite(uint16_t(seg - 1), machine::McbSig(uint16_t(seg - 1)), kForeignOwner, 1);
  // Only the paragraph at the ring's place stays taken; releasing the first block leaves the door
  // room to grow.
  machine::DosRelease(held);
}

// The image is cut short under the door (the file stays: the door holds it open).
void TruncateSwapFiles() {
  std::string cmd = "for f in '" + g_swap_dir + "'/*; do : > \"$f\"; done";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
}

TEST_F(Swap, DoorThatCannotBeBroughtBackEndsWith255AndLeavesNoSwapFile) {
  MakeDir("SWAP");
  PutEnvVar("TMP=D:\\SWAP");
  g_swap_dir = root_ + "/SWAP";
  struct Case {
    const char* what;
    machine::ChildHook hook;
  } cases[] = {{"a block cannot be made again", TakeTheRingsPlace},
               {"the image cannot be read", TruncateSwapFiles}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ring = Alloc(63, machine::CurrentPsp(), 0x11);
    Alloc(20, kForeignOwner, 0x22);
    machine::DosSetChildHook(c.hook);
    EXPECT_EXIT(ExecSwapped("D:\\CHILD.SH", "", swap::kSwapFile, 0xFFFF, true),
                ::testing::ExitedWithCode(255), "");
    DIR* d = opendir(g_swap_dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(files, 0);
  }
}

TEST_F(Swap, ChainModeEndsWithTheChildsCode) {
  // With method 0 the door does not come back: its process ends with the child's code, here 7.
  EXPECT_EXIT(ExecSwapped("D:\\CHILD.SH", "7", 0, 0xFFFF, true), ::testing::ExitedWithCode(7), "");
}

TEST(SwapName, Dos2NamesRaiseFromTheEnd) {
  // Static, so that the lambda can read it without a capture.
  static std::vector<std::string> taken;
  auto exists = [](const ShortStr& p) {
    for (const std::string& t : taken)
      if (p.Str() == t) return true;
    return false;
  };
  struct Case {
    std::vector<std::string> taken;
    const char* name;
  } cases[] = {
      {{}, "C:\\T\\VANTOR.SWP"},
      {{"C:\\T\\VANTOR.SWP"}, "C:\\T\\VANTOR.SWQ"},
      {{"C:\\T\\VANTOR.SWP", "C:\\T\\VANTOR.SWQ"}, "C:\\T\\VANTOR.SWR"},
  };
  for (const Case& c : cases) {
    taken = c.taken;
    EXPECT_EQ(swap::Dos2SwapName("C:\\T\\", exists).Str(), c.name);
  }
  taken.clear();
  // Takes SWP to SWZ. The last letter cannot go past Z, so it stays and the one before it is
  // raised: SWZ becomes SXZ.
  for (char ch = 'P'; ch <= 'Z'; ++ch) taken.push_back(std::string("C:\\T\\VANTOR.SW") + ch);
  EXPECT_EQ(swap::Dos2SwapName("C:\\T\\", exists).Str(), "C:\\T\\VANTOR.SXZ");
}

}  // namespace

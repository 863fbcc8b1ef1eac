// A screen file of any bytes shown to a caller with the More prompt, the caller answering
// with any keys. The first bytes choose the page length, whether the prompt is on and how
// many bytes of answers follow; the rest is the file. What the caller receives must be
// what the display rules give: the file's bytes as they are up to a Ctrl-Z or the end, a
// line end for each line (its own CR and one LF after it skipped), the prompt at every
// page with the cursor put back after any answer but N, and nothing more after an N.
// Most inputs run on a RAM drive, where the file costs no system calls; one in eight
// (chosen by its length, so an input always runs where it ran) runs on a Linux drive,
// which keeps the real file path fuzzed too.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "caller_line.h"
#include "door_fuzz.h"
#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "doorkit/screen_files.h"
#include "machine/dos/files.h"
#include "support/ram_drive.h"
#include "scratch_dir.h"

namespace {

constexpr int kRamDrive = 17;  // R:
RamDrive* g_ram = nullptr;
int g_screen_fd = -1;  // the Linux drive's screen file, kept open (see RewriteFuzzFile)

std::string Shown(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    char b[8];
    if (c >= 32 && c < 127 && c != '\\') r += char(c);
    else r += (std::snprintf(b, sizeof b, "\\x%02X", c), b);
  }
  return r;
}

[[noreturn]] void Fail(const char* what, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "screen_file_fuzz: %s\n  want: %s\n  got:  %s\n", what,
               Shown(want).c_str(), Shown(got).c_str());
  std::abort();
}

// What the caller must receive, into out; waits is false when the door has to wait for an
// answer that never comes.
void Model(std::string_view f, uint16_t pageLength, bool more, KeyModel& answers, bool& waits,
           std::string& out) {
  const std::string esc = "\x1b";
  out.clear();
  const uint16_t limit = uint16_t(pageLength - 1);
  uint8_t lines = 0;
  waits = false;
  size_t i = 0;
  while (i < f.size() && f[i] != 26) {
    // A line's text: its first byte whatever it is, then up to a CR, a Ctrl-Z or the end.
    size_t end = std::min(f.find_first_of("\r\x1a", i + 1), f.size());
    out.append(f.substr(i, end - i));
    i = end;
    if (i < f.size() && f[i] == 13) {
      ++i;
      if (i < f.size() && f[i] == 10) ++i;
    }
    out += "\r\n";
    ++lines;
    if (!more || lines < limit) continue;
    out += esc + "[sMore [Y/n] >";
    int key = answers.Get();
    if (key < 0) {
      waits = true;
      return;
    }
    if (key == 'n' || key == 'N') {
      out += "\r\n";
      return;
    }
    out += esc + "[u";
    lines = 0;
  }
}

}  // namespace

// Inputs of a kilobyte: eight of the reader's 128-byte buffers, and at the longest page
// (31 lines, a prompt every 30) lines of two bytes give the 15 answers a page each and a
// last prompt nobody answers in 3 + 15 + 16 * 30 * 2 = 978 bytes. The display costs by
// the byte, so a longer input is only more of the same.
constexpr size_t kMaxInput = 1024;

// The fuzzer makes no input longer than the target reads; a -max_len given on the
// command line still wins, as it comes later.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::string maxLen = "-max_len=" + std::to_string(kMaxInput);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, maxLen.data());
  args.push_back(nullptr);
  *argc = int(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string dir;
  if (dir.empty()) {
    dir = MakeFuzzScratchDir("screen-file-fuzz");
    // Drive D: is the scratch directory, so the file's path is resolved there alone.
    setenv("VANTOR_DRIVE_D", dir.c_str(), 1);
    StartDoorForFuzzing();
    g_ram = &MapRamDrive(kRamDrive);
  }
  if (size < 3) return 0;
  if (size > kMaxInput) size = kMaxInput;
  const uint16_t pageLength = data[0] % 32;
  const bool more = data[1] & 1;
  size_t answerLen = std::min<size_t>(data[2] % 16, size - 3);
  std::string_view file(reinterpret_cast<const char*>(data + 3 + answerLen), size - 3 - answerLen);
  const bool real = size % 8 == 0;  // on the Linux drive D:
  if (!real)
    g_ram->Put("SCREEN.ANS", file.data(), file.size());
  else if (!RewriteFuzzFile(g_screen_fd, dir + "/SCREEN.ANS", file.data(), file.size()))
    Fail("no file", "", "");

  ResetDoorStateForTests();
  UseCallerLine();
  DoorState.AnsiOn = true;
  // A 0 byte is no key and gives away a time slice (up to a tenth of a virtual second)
  // without restarting the period: the limit outlasts fifteen answers of zeros, and is short
  // so that a prompt nobody answers ends in a few of the caller's two-second waits.
  DoorState.IdleLimitSecs = 10;
  DoorState.IdleWarnSecs = 1000;
  DoorState.TimeLimitOn = false;
  DoorInfo.SetU16(di::kPageLength, pageLength);
  FakeLine::incoming.assign(data + 3, data + 3 + answerLen);

  KeyModel keys{FakeLine::incoming};
  bool waits = false;
  static std::string want;  // kept, so its room is made once
  Model(file, pageLength, more, keys, waits, want);
  bool ended = false;
  try {
    ShowFile(real ? "D:\\SCREEN" : "R:\\SCREEN", more);
  } catch (const Halted&) {
    ended = true;  // the inactivity limit at a prompt nobody answers
    machine::DosCloseAllFiles();  // a real end of program closes them
  }
  if (!ended && machine::DosOpenFileCount() != 0) Fail("the screen file was left open", "0", "1");
  if (ended != waits) Fail("the door ended", waits ? "at a prompt" : "no end", ended ? "ended" : "went on");
  // A door that ends at the prompt says why after it; what came before must be exact.
  std::string_view got = FakeLine::sent;
  if (waits) got = got.substr(0, want.size());
  if (got != want) Fail("what the caller received", want, FakeLine::sent);
  return 0;
}

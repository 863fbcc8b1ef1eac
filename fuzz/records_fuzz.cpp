// The host files from arbitrary bytes in a scratch host directory: the drop file, the
// configuration, CONFER.CFG and BBS.DAT, of any length and content. A record counts as
// read exactly when its file holds it whole; the macros that read the host files and the
// pipeline keep to 255 characters; the write-back changes no file it did not read, keeps
// every file's length, and puts back each record it read with only the minutes left
// changed; no file is left open. Most inputs run on a RAM drive, where the files cost no
// system calls; one in eight (chosen by its length, so an input always runs where it
// ran) runs on a Linux drive, which keeps the real file path fuzzed too.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "door_fuzz.h"
#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/host_files.h"
#include "doorkit/macros.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "machine/clock.h"
#include "machine/dos/files.h"
#include "support/ram_drive.h"
#include "platform/runtime.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_dir;
constexpr int kRamDrive = 17;  // R:
RamDrive* g_ram = nullptr;
bool g_real = false;           // this input runs on the Linux drive D:

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "records_fuzz: %s\n", what);
  abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) Fail(#cond); \
  } while (0)

void Init() {
  g_dir = MakeFuzzScratchDir("records-fuzz");
  // Drive D: is the scratch directory, so a host file's path is resolved there alone.
  setenv("VANTOR_DRIVE_D", g_dir.c_str(), 1);
  StartDoorForFuzzing();
  g_ram = &MapRamDrive(kRamDrive);
}

std::string PathOf(const char* name) { return g_dir + "/" + name; }

// Each file's descriptor is kept from one input to the next (see RewriteFuzzFile).
int g_fds[4] = {-1, -1, -1, -1};

void WriteFile(int i, const char* name, const Bytes& b) {
  if (!g_real) return g_ram->Put(name, b.data(), b.size());
  if (!RewriteFuzzFile(g_fds[i], PathOf(name), b.data(), b.size())) Fail("cannot write a host file");
}

void RemoveFile(int i, const char* name) {
  if (!g_real) return g_ram->Remove(name);
  unlink(PathOf(name).c_str());
  if (g_fds[i] >= 0) close(g_fds[i]);
  g_fds[i] = -1;
}

// Up to one byte more than expected is read, which is enough to tell a longer file. A
// short read of a regular file is its end; were it not, the file would only seem shorter
// than it is, and the length check would fail rather than pass.
void ReadFile(const char* name, size_t expected, Bytes& b) {
  if (!g_real) {
    const uint8_t* data;
    size_t n;
    if (g_ram->Get(name, data, n))
      b.assign(data, data + n);
    else
      b.clear();
    return;
  }
  b.resize(expected + 1);
  size_t got = 0;
  int fd = open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n;
    while (got < b.size() && (n = read(fd, b.data() + got, b.size() - got)) > 0) {
      got += size_t(n);
      if (got < b.size()) break;
    }
    close(fd);
  }
  b.resize(got);
}

// Sizes are chosen near the record sizes, where the interesting cases lie; the contents
// come from the input, repeated as needed.
size_t PickSize(uint8_t sel, size_t record) {
  switch (sel % 6) {
    case 0: return 0;
    case 1: return record - 1 - sel / 6 % 8;
    case 2: return record;
    case 3: return record + sel / 6;
    case 4: return 2 * record;
    default: return sel / 6;
  }
}

// Byte i is data[(i + salt) % size] + i / size: the input turned by the salt once, then
// copied round by round with the round added. Left out of the sanitizers' checks and
// counters, the adding loop is vectorised; it only fills a buffer it has just sized.
__attribute__((no_sanitize("address", "undefined", "coverage"))) void AddRound(
    uint8_t* to, const uint8_t* from, size_t n, uint8_t round) {
  for (size_t k = 0; k < n; ++k) to[k] = uint8_t(from[k] + round);
}

void Fill(Bytes& b, size_t n, const uint8_t* data, size_t size, size_t salt) {
  b.assign(n, 0);
  if (size == 0 || n == 0) return;
  static Bytes turned;
  turned.resize(size);
  size_t at = salt % size;
  std::memcpy(turned.data(), data + at, size - at);
  std::memcpy(turned.data() + (size - at), data, at);
  uint8_t round = 0;
  for (size_t i = 0; i < n; i += size, ++round)
    AddRound(b.data() + i, turned.data(), std::min(size, n - i), round);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = false;
  if (!up) {
    Init();
    up = true;
  }
  if (size < 5) return 0;
  g_real = size % 8 == 0;
  const uint8_t flags = data[4];
  const char* kNames[4] = {"PCEDOOR.DA0", "EXPRESS.CF0", "CONFER.CFG", "BBS.DAT"};
  const size_t kSizes[4] = {DoorInfoRec::kSize, BbsConfigRec::kSize, cf::kRecordSize,
                            bd::kRecordSize};
  static Bytes before[4], after;
  for (int i = 0; i < 4; ++i) {
    Fill(before[i], PickSize(data[i], kSizes[i]), data + 5, size - 5, size_t(i) * 977);
    if (before[i].empty() && (flags & (16 << i))) {
      RemoveFile(i, kNames[i]);  // no file at all
    } else {
      WriteFile(i, kNames[i], before[i]);
    }
  }

  ResetDoorStateForTests();
  DoorState.HostDir = g_real ? "D:\\" : "R:\\";
  DoorState.LocalMode = true;
  DoorState.CarrierCheck = false;
  ConfRecord.Clear();
  ConfMsgDir = ShortStr();
  ReadDoorInfo();
  ReadBbsConfig();
  bool dropWhole = before[0].size() >= DoorInfoRec::kSize;
  bool confWhole = before[1].size() >= BbsConfigRec::kSize;
  FUZZ_CHECK(DoorState.DropFileRead == dropWhole);
  FUZZ_CHECK(DoorState.ConfigRead == confWhole);
  if (dropWhole) FUZZ_CHECK(std::memcmp(DoorInfo.bytes, before[0].data(), DoorInfoRec::kSize) == 0);
  else FUZZ_CHECK(DoorInfo.bytes[0] == 0 &&
                  std::memcmp(DoorInfo.bytes, DoorInfo.bytes + 1, DoorInfoRec::kSize - 1) == 0);
  if (!confWhole) SetDefaultColors();
  // Whatever the configuration held, its colours are complete sequences or nothing.
  for (const ShortStr& c : {BbsConfig.Color91(), BbsConfig.Color92(), BbsConfig.Color93(),
                            BbsConfig.Color94(), BbsConfig.ChatColorSysop(),
                            BbsConfig.ChatColorCaller()}) {
    if (c.Empty()) continue;
    FUZZ_CHECK(c[0] == 27 && c[1] == '[' && c[c.Length() - 1] == 'm');
  }

  // The macros that reach the host files, and the pipeline around them.
  DoorState.LocalMode = true;  // no caller's port here
  DoorState.AnsiOn = (flags & 2) != 0;
  const char* texts[] = {
      "@CONFNAME@|@TOTALSCALLS@|@TODAYCALLS@|@COMPUTERTYPE@|@RATIOTYPE@|@X91|52@X93|54",
      "@USERNAME@ @LOCATION@ @BOARDNAME@ @SYSOP@ @BBSLOCATION@ @PHONENR@ @LASTDATE@ "
      "@LASTTIME@ @SECLEVELS@ @DOWNK@ @UPK@ @BAUD@ @NODENR@ @TIMELEFT@ @CONFNAME@",
  };
  for (const char* t : texts) {
    ShortStr s(t);
    ExpandMacros(s);
    FUZZ_CHECK(s.Length() <= 255);
    FUZZ_CHECK(ConfMsgDir.Length() <= 79);
    try {
      DoorWriteLn(t);
    } catch (const Halted&) {
      Fail("writing a line ended the program");
    }
  }
  FUZZ_CHECK(machine::DosOpenFileCount() == 0);

  // The sysop's changes and some time used, then the end of the door.
  if (dropWhole && (flags & 4)) {
    DoorInfo.SetSecLevel(uint16_t(flags * 3));
    DoorInfo.SetVipUser(flags & 8);
  }
  DoorState.TimeLimitOn = (flags & 128) != 0;
  machine::AdvanceVirtualClock(int64_t(data[0]) * 60000);
  WriteBackHostRecords();
  FUZZ_CHECK(machine::DosOpenFileCount() == 0);
  for (int i = 0; i < 4; ++i) {
    ReadFile(kNames[i], before[i].size(), after);
    FUZZ_CHECK(after.size() == before[i].size());
    if (i == 0 && dropWhole) {
      // Only the fields the door may change differ from what the host wrote.
      Bytes want = before[0];
      std::memcpy(want.data(), DoorInfo.bytes, DoorInfoRec::kSize);
      FUZZ_CHECK(after == want);
      for (size_t off : {di::kSecLevel, di::kSecLevel + 1, di::kVipUser, di::kTimeLeft,
                         di::kTimeLeft + 1})
        want[off] = before[0][off];
      FUZZ_CHECK(want == before[0]);
      continue;
    }
    FUZZ_CHECK(after == before[i]);
  }
  return 0;
}

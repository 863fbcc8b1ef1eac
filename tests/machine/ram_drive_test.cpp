// The RAM drive against a Linux drive: the same files and the same calls on D: (a scratch
// directory) and on E: (in memory) give the same error codes, bytes, lengths and names.
#include <string>
#include <vector>

#include "machine/dos/int21.h"
#include "support/ram_drive.h"
#include "support/temp_drive.h"

using namespace machine;

namespace {

class RamDriveTest : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    ram_ = &MapRamDrive(4);
  }
  // The file on both drives.
  void Put(const std::string& name, const std::string& bytes) {
    MakeFile(name, bytes);
    ram_->Put(name, bytes.data(), bytes.size());
  }
  // The file's bytes on drive D: or E:, "<none>" when there is none.
  std::string Bytes(char drive, const std::string& name) {
    if (drive == 'D') return Exists(name) ? ReadFile(name) : "<none>";
    const uint8_t* data;
    size_t size;
    if (!ram_->Get(name, data, size)) return "<none>";
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  RamDrive* ram_ = nullptr;
};

// One script of calls, run on a drive; its trace is what the calls gave.
std::string RunScript(char drive) {
  std::string d = std::string(1, drive) + ":\\";
  std::string trace;
  auto note = [&](const std::string& what, uint16_t e) {
    trace += what + "=" + std::to_string(e) + " ";
  };
  uint16_t h1 = 0, h2 = 0, n = 0;
  uint32_t pos = 0;
  char buf[64];

  // Names as given, in another case, first in byte order; missing; in no directory.
  for (const char* name : {"HOST.DAT", "host.dat", "Mixed.TXT", "MIXED.TXT", "NONE.TXT",
                           "SUB\\HOST.DAT", "BAD|NAME"}) {
    uint16_t e = DosOpen(d + name, 0x40, h1);
    note(std::string("open ") + name, e);
    if (e) continue;
    DosRead(h1, buf, sizeof buf, n);
    trace += std::string(buf, n) + " ";
    DosClose(h1);
  }
  uint8_t attr = 0;
  for (const char* name : {"host.dat", ".hid", "NONE", ""}) {
    note(std::string("attr ") + name, DosGetAttributes(d + name, attr));
    trace += std::to_string(attr) + " ";
  }

  // The sharing matrix of two handles.
  for (uint8_t first : {0x02, 0x12, 0x22, 0x32, 0x40, 0x41, 0x42})
    for (uint8_t second : {0x02, 0x12, 0x22, 0x32, 0x40, 0x41, 0x42}) {
      if (DosOpen(d + "HOST.DAT", first, h1)) continue;
      uint16_t e = DosOpen(d + "HOST.DAT", second, h2);
      note("share " + std::to_string(first) + "/" + std::to_string(second), e);
      if (!e) DosClose(h2);
      DosClose(h1);
    }
  // A duplicate keeps the markers until both handles are closed.
  DosOpen(d + "HOST.DAT", 0x12, h1);
  uint16_t dup = 0;
  note("dup", DosDuplicateHandle(h1, dup));
  DosClose(h1);
  note("held by the copy", DosOpen(d + "HOST.DAT", 0x40, h2));
  DosClose(dup);
  note("free again", DosOpen(d + "HOST.DAT", 0x40, h2));
  DosClose(h2);

  // Writing, seeking, reading, cutting: the file's bytes after each.
  note("create", DosCreate(d + "new.bin", 0, h1));
  note("write", DosWrite(h1, "abcdefgh", 8, n));
  note("seek", DosSeek(h1, 0, 3, pos));
  note("overwrite", DosWrite(h1, "XY", 2, n));
  note("seek end", DosSeek(h1, 2, -1, pos));
  trace += std::to_string(pos) + " ";
  note("seek before start", DosSeek(h1, 1, -100, pos));
  note("seek past end", DosSeek(h1, 0, 10, pos));
  note("write past end", DosWrite(h1, "Z", 1, n));
  note("seek back", DosSeek(h1, 0, 2, pos));
  note("read", DosRead(h1, buf, sizeof buf, n));
  trace += std::string(buf, n) + " ";
  note("cut", DosSeek(h1, 0, 5, pos));
  note("cut", DosWrite(h1, nullptr, 0, n));
  note("commit", DosCommitFile(h1));
  note("close", DosClose(h1));
  note("close again", DosClose(h1));
  note("temporary over a file", DosCreateTemporary(d + "NEW.BIN", 0, h1));
  note("create over a held file",
       (DosOpen(d + "NEW.BIN", 0x12, h2), DosCreate(d + "new.bin", 0, h1)));
  DosClose(h2);
  note("read-only handle writes", (DosOpen(d + "NEW.BIN", 0x40, h1), DosWrite(h1, "q", 1, n)));
  DosClose(h1);

  // Searches: names, sizes, hidden ones only when asked for.
  DosFindData f;
  for (uint8_t want : {0, int(kDosAttrHidden)})
    for (uint16_t e = DosFindFirst(d + "*.*", want, f); !e; e = DosFindNext(f))
      trace += f.name + ":" + std::to_string(f.size) + ":" + std::to_string(f.attr) + " ";
  note("find none", DosFindFirst(d + "*.XYZ", 0, f));

  note("delete", DosDeleteOwnFile(d + "NEW.BIN"));
  note("delete again", DosDeleteOwnFile(d + "NEW.BIN"));
  note("open count", uint16_t(DosOpenFileCount()));
  return trace;
}

TEST_F(RamDriveTest, CallsGiveWhatTheyGiveOnALinuxDrive) {
  Put("HOST.DAT", "record");
  Put("Mixed.TXT", "first");
  Put("mixed.txt", "second");
  Put(".hid", "h");
  std::string onLinux = RunScript('D');
  std::string inRam = RunScript('E');
  EXPECT_EQ(inRam, onLinux);
  for (const char* name : {"HOST.DAT", "new.bin", "NEW.BIN"})
    EXPECT_EQ(Bytes('E', name), Bytes('D', name)) << name;
  EXPECT_EQ(Bytes('D', "new.bin"), "<none>");  // deleted at the end

  // The script saw the bytes it wrote before it deleted them.
  EXPECT_NE(onLinux.find("cXYfgh"), std::string::npos) << onLinux;
}

TEST_F(RamDriveTest, RootOnlyAndNoLinuxPath) {
  ram_->Put("A.TXT", "x", 1);
  DosPath p;
  ASSERT_EQ(DosResolvePath("E:\\a.txt", p), 0);
  EXPECT_TRUE(p.exists);
  EXPECT_EQ(p.name, "A.TXT");
  EXPECT_EQ(p.backend, ram_);
  EXPECT_FALSE(DosDriveOnLinux(4));
  EXPECT_EQ(DosChangeDir("E:\\SUB"), kDosErrPathNotFound);
  EXPECT_EQ(DosChangeDir("E:\\"), 0);
  std::string dos;
  EXPECT_TRUE(DosNameOfLinuxPath(root_ + "/x", dos));
  EXPECT_EQ(dos, "D:\\x");  // no Linux path is on the RAM drive
  DosDrivesInit();
  EXPECT_FALSE(DosDriveMapped(4));
}

}  // namespace

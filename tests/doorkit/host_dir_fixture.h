// A door test with a scratch host directory: HostDir points at it, files are written
// and read back as raw bytes, and another process can hold one of them open.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "door_fixture.h"
#include "doorkit/host_files.h"
#include "doorkit/macros.h"
#include "machine/dos/files.h"

using Bytes = std::vector<uint8_t>;

// Every byte a different-looking value, so a byte lost or moved shows.
inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + seed + (i >> 8));
  return b;
}

inline void PutLe(Bytes& b, size_t off, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

inline void PutStr(Bytes& b, size_t off, const std::string& s) {
  b[off] = uint8_t(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[off + 1 + i] = uint8_t(s[i]);
}

class HostDirTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    std::string tmpl = ::testing::TempDir() + "vantor-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The Linux directory with a DOS separator after it, as a host directory is written.
    DoorState.HostDir = ShortStr(dir_) + "\\";
    ConfRecord.Clear();
    ConfMsgDir = ShortStr();
    HostOpenRetryHook = nullptr;
  }
  void TearDown() override {
    HostOpenRetryHook = nullptr;
    machine::DosCloseAllFiles();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  void WriteFile(const std::string& name, const Bytes& b) {
    std::ofstream(PathOf(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  void WriteFile(const std::string& name, const std::string& s) {
    WriteFile(name, Bytes(s.begin(), s.end()));
  }
  Bytes ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

// Another node: a child process that opens a file through the DOS services with the given
// mode and keeps it open until released.
class OtherNode {
 public:
  OtherNode(const std::string& dosPath, uint8_t mode) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      uint16_t h;
      char ok = machine::DosOpen(dosPath, mode, h) == 0 ? 'y' : 'n';
      if (write(up[1], &ok, 1) != 1) _exit(1);
      char c;
      if (read(down[0], &c, 1) < 0) _exit(1);
      _exit(0);  // the handle goes with the process
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    char c = 0;
    if (read(up[0], &c, 1) == 1) opened_ = c == 'y';
    close(up[0]);
  }
  ~OtherNode() { Release(); }
  bool opened() const { return opened_; }
  // Lets the file go and waits until the process has ended.
  void Release() {
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(release_, &c, 1) != 1) perror("write");
    close(release_);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

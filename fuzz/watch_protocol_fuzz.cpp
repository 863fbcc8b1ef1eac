// The watch point's input side, as a viewer's connection reaches it: whatever bytes come
// (frames whole, cut anywhere, malformed, a hello of any size, keys of any kind), the door
// neither crashes nor keeps a broken connection, passes on only well-formed keystrokes, and
// holds no viewer once its connection has closed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/idle.h"
#include "edge/watch.h"
#include "scratch_dir.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "watch_protocol_fuzz: %s\n", what);
  abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) Fail(#cond); \
  } while (0)

constexpr uint8_t kFlags =
    machine::kShiftFlagLeftShift | machine::kShiftFlagCtrl | machine::kShiftFlagAlt;

size_t g_keys = 0;
void Sink(void*, std::vector<machine::KeyEvent>& keys) {
  for (const machine::KeyEvent& k : keys) {
    FUZZ_CHECK((k.shift & ~kFlags) == 0);
    if (!k.is_break && k.ch == 0) FUZZ_CHECK(k.scan != 0);
  }
  g_keys += keys.size();
}

machine::TextScreen g_screen;
machine::WatchPoint* g_watch = nullptr;
std::string g_path;

void Up() {
  if (g_watch) return;
  machine::LocalDateTime t;
  t.year = 2026; t.month = 12; t.day = 22; t.hour = 10;
  // Waits do not block: each pass polls once and the clock moves on.
  machine::UseVirtualClock(t);
  // A scratch directory that goes when the fuzzer ends, as the socket in it does.
  g_path = MakeFuzzScratchDir("watch") + "/node.sock";
  g_watch = new machine::WatchPoint(g_screen, Sink, nullptr);
  std::string error;
  if (!g_watch->Open(g_path, false, 1, &error)) Fail(error.c_str());
}

void Passes(int n) {
  // The console serves its watch point on every idle pass; here the fuzzer does.
  for (int i = 0; i < n; ++i) {
    machine::MachineIdle(1);
    g_watch->Service();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Up();
  if (size < 1) return 0;
  // The first byte: where the input is cut in two sends, and whether the viewer reads.
  size_t cut = size > 1 ? data[0] % size : 0;
  bool reads = data[0] & 0x80;
  ++data;
  --size;
  // Each run's viewer finds a blank screen: what earlier runs drew would make every run
  // hang on all that came before (and a viewer's first full frame of a screen of random
  // colours costs most of a run).
  g_screen.ScrollUp(0, 0, machine::TextScreen::kCols - 1, g_screen.Rows() - 1, 0, 0x07);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, g_path.c_str(), g_path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("connect");
  Passes(1);
  cut = std::min(cut, size);
  for (auto [p, n] : {std::pair{data, cut}, std::pair{data + cut, size - cut}}) {
    // One pass reads what came and answers it.
    if (n) (void)!send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    Passes(1);
    if (reads) {
      char buf[65536];
      while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    }
    // The screen changes, so an attached viewer has something to draw.
    g_screen.Put(int(n % 80), int(n % 25), machine::Cell{uint8_t(n), uint8_t(n >> 3)});
    Passes(1);
  }
  FUZZ_CHECK(g_watch->Viewers() <= 1);
  close(fd);
  // Keys the viewer sent before it left are still handed on, a bounded number a pass, so
  // its connection may outlive the close by at most a pass for each byte it sent.
  Passes(2);
  for (size_t i = 0; i < size && g_watch->Viewers() != 0; ++i) Passes(1);
  FUZZ_CHECK(g_watch->Viewers() == 0);
  return 0;
}

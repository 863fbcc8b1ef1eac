// The caller's bytes up the real receive path: the emulated 16550A on COM1 with the door's
// UART driver and its interrupt handler, or the FOSSIL service with the FOSSIL driver, the
// port opened and flow-controlled as the door opens it. The line hands the bytes over in
// chunks the input chooses while the door reads in bursts of its own, with idle passes in
// between, so the receive ring fills, raises flow control, wraps and drains. The rings are
// a few hundred bytes (the door's ring size is a setting, the FOSSIL service's one for
// tests), so a short stream does all of that, as a 5,000-byte ring would with a long one,
// and each run costs little. Every byte
// must come out once, in order, nothing may stick, and closing the port gives back all the
// DOS memory it took. The caller starts typing once the
// port is open (bytes already waiting at the open are another matter: the line is faster
// than any modem, and the ring fills before the door turns flow control on).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "door_fuzz.h"
#include "doorkit/caller_port.h"
#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "machine/dos/memory.h"
#include "edge/endpoint.h"
#include "machine/fossil.h"
#include "machine/idle.h"
#include "machine/serial.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t want, size_t got) {
  std::fprintf(stderr, "port_receive_fuzz: %s (expected %zu, got %zu)\n", what, want, got);
  std::abort();
}

// The longest stream: four copies of the longest input.
constexpr size_t kMaxInput = 192, kMaxStream = 4 * kMaxInput;

// A connected line that offers the stream in chunks of the chosen sizes.
class ScriptedLine : public machine::LineEndpoint {
 public:
  std::string stream;
  ScriptedLine() { stream.reserve(kMaxStream); }
  size_t at = 0;
  bool calling = false;  // the caller types once the door has opened the port
  const uint8_t* chunks = nullptr;
  size_t chunkCount = 0, nextChunk = 0;

  size_t Receive(uint8_t* buf, size_t max) override {
    size_t n = stream.size() - at;
    if (!calling || n == 0) return 0;
    if (chunkCount) n = std::min<size_t>(n, 1 + chunks[nextChunk++ % chunkCount] % 64);
    n = std::min(n, max);
    std::memcpy(buf, stream.data() + at, n);
    at += n;
    return n;
  }
  size_t Send(const uint8_t*, size_t n) override { return n; }
  bool SendPending() const override { return false; }
  void Flush() override {}
  void Drain(int) override {}
  bool Connected() const override { return true; }
  void HangUp() override {}
  void SetModemControl(bool, bool) override {}
  uint8_t ModemLines() override {
    return machine::kLineDcd | machine::kLineDsr | machine::kLineCts;
  }
  void WantReceive(bool) override {}
};

ScriptedLine* g_line = nullptr;

// The chip gets a line of its own each run, as a new call would; with the FOSSIL service
// it stays quiet there, and the service has the caller's line. Either way each run makes
// one line and frees the last, so libFuzzer sees no run keep memory it did not free.
void AttachFresh(bool fossil) {
  static ScriptedLine* fossilLine = new ScriptedLine;
  auto chipLine = std::make_unique<ScriptedLine>();
  ScriptedLine* caller = fossil ? fossilLine : chipLine.get();
  caller->stream.clear();
  caller->at = 0;
  caller->calling = false;
  caller->nextChunk = 0;
  g_line = caller;
  machine::FossilAttachLine(0, fossil ? fossilLine : nullptr);
  machine::SerialAttachLine(0, std::move(chipLine));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = [] {
    StartDoorForFuzzing();
    // The chips let go of the last line before the machine's tables go at exit.
    std::atexit([] {
      machine::FossilAttachLine(0, nullptr);
      machine::SerialAttachLine(0, nullptr);
    });
    return true;
  }();
  (void)up;
  if (size < 8 || size > kMaxInput) return 0;
  const bool fossil = data[0] & 1;
  const uint16_t ring = uint16_t((data[0] >> 1) * 2);
  const size_t copies = 1 + data[1] % 4;  // long enough streams wrap the ring
  const size_t paces = 1 + data[2] % 8, chunkCount = data[3] % 8;
  const uint8_t* pace = data + 4;
  const uint8_t* chunks = pace + paces;
  size_t head = 4 + paces + chunkCount;
  if (size < head) return 0;

  ResetDoorStateForTests();
  DoorState.LocalMode = false;
  DoorState.CarrierCheck = true;
  DoorInfo.SetByte(di::kComPort, 1);
  DoorInfo.SetByte(di::kPortDriver, fossil ? 3 : 0);
  // The door's ring for its UART driver; the FOSSIL service's buffers for FOSSIL.
  if (fossil) {
    machine::FossilSetBufferSize(uint16_t(machine::kFossilLeastBufferSize + ring));
  } else {
    DoorState.PortInSize = uint16_t(64 + ring);
  }
  AttachFresh(fossil);
  g_line->chunks = chunks;
  g_line->chunkCount = chunkCount;
  for (size_t i = 0; i < copies; ++i)
    g_line->stream.append(reinterpret_cast<const char*>(data + head), size - head);

  const uint16_t freeBefore = machine::DosLargestFree();
  try {
    OpenCallerPort();
  } catch (const Halted& h) {
    Fail("the port did not open", 0, size_t(h.code));
  }
  g_line->calling = true;
  static std::string got;
  got.clear();
  got.reserve(kMaxStream);
  const std::string& want = g_line->stream;
  // Far more passes than the stream needs when the path works; a byte that sticks ends it.
  size_t passes = 0, limit = 64 + want.size() * 4;
  while (got.size() < want.size() && passes < limit) {
    size_t burst = 1 + pace[passes % paces] * 4;
    for (size_t i = 0; i < burst && CharReady(DoorState.Port); ++i) {
      uint8_t ch = 0;
      GetChar(DoorState.Port, ch);
      if (PortStatus != 0) Fail("a read failed with status", 0, PortStatus);
      got += char(ch);
    }
    // A millisecond a pass: bytes below the FIFO's trigger level come with its timeout.
    machine::MachineIdle(1);
    ++passes;
  }
  if (got.size() != want.size()) Fail("bytes received", want.size(), got.size());
  if (got != want) {
    size_t i = size_t(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
    Fail("a byte changed at offset", i, i);
  }
  if (CharReady(DoorState.Port)) Fail("bytes beyond the stream", want.size(), want.size() + 1);
  // As the exit handler does: the port, then its modem record; their memory goes back.
  CloseCallerPort();
  DisposeModem(DoorState.Modem);
  DoorState.Modem = nullptr;
  if (machine::DosLargestFree() != freeBefore)
    Fail("DOS memory not given back by the port (paragraphs)", freeBefore, machine::DosLargestFree());
  return 0;
}

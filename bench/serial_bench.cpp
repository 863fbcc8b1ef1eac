// Figures of the serial line: the rate at which bytes queued with PutChar reach the peer
// of a socketpair through the UART driver, interrupt handler and chip model (on a plain
// line, and on one translating for a UTF-8 VT caller), and the share of a core an open
// port costs while the door waits for a key. Each figure is also printed
// as "FIGURE <name> <value> <unit> target <op><value>" for tools/run_benches.sh.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/helpers.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "machine/bios.h"
#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/dos/process.h"
#include "machine/idle.h"
#include "edge/endpoint.h"
#include "edge/line_profile.h"
#include "machine/serial.h"
#include "edge/terminal_cp437.h"
#include "machine/subsystems.h"
#include "platform/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 1 << 20;

double CpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The machine as the door finds it: BIOS, serial hardware, the UART driver installed.
int BootWithPeer() {
  for (int i = 1; i <= 8; ++i) unsetenv(("VANTOR_COM" + std::to_string(i)).c_str());
  unsetenv("VANTOR_UART");
  machine::BiosInit();
  // Port records and rings come from DOS memory, as in the door.
  machine::DosDispatcherInit();
  machine::DosProcessInit();
  machine::DosMemoryInit();
  machine::PicInit();
  machine::SerialInit();
  HelpersModuleInit();
  NoPortModuleInit();
  UartModuleInit();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  machine::SerialAttachLine(0, machine::MakeFdEndpoint(sv[0], sv[0], false));
  machine::Sti();
  return sv[1];
}

PortRec* OpenCom1() {
  SetUartFifo(0x3F8, true, 8);
  PortRec* p = nullptr;
  OpenPort(p, 0, 5000, 5000);
  if (PortStatus != 0) return nullptr;
  SetDtr(p, true);
  SetRts(p, true);
  EnableHardwareFlow(p, 4000, 500, 10);
  return p;
}

// A new line on COM1 under the open port, translated for the profile; the peer's end.
int AttachLine(const machine::LineProfile& profile) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  machine::SerialAttachLine(0, machine::WrapLineProfile(machine::MakeFdEndpoint(sv[0], sv[0], false), profile));
  return sv[1];
}

// Door bytes per second; the peer reads until `arrive` bytes (the door's bytes as the
// line sends them) have come.
double Throughput(PortRec* p, int peer, size_t arrive = kBytes) {
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    char buf[65536];
    while (got < arrive) {
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) break;
      got += size_t(n);
    }
  });
  auto t0 = Clock::now();
  for (size_t i = 0; i < kBytes; ++i) {
    while (!TransmitReady(p)) machine::MachineIdle(1);
    PutChar(p, uint8_t(i));
  }
  while (got < arrive) machine::MachineIdle(1);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  reader.join();
  return double(kBytes) / s / 1e6;
}

// The door's key wait: look at the port, then give up the time slice as a multitasker
// expects (interrupts 15h and 2Fh).
double IdlePercent(PortRec* p, double seconds) {
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  machine::Regs r;
  while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
    if (CharReady(p)) {
      uint8_t ch;
      GetChar(p, ch);
    }
    r.ax = 0x1000;
    machine::Intr(0x15, r);
    r.ax = 0x1680;
    machine::Intr(0x2F, r);
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return (CpuSeconds() - c0) / wall * 100.0;
}

}  // namespace

int main() {
  int peer = BootWithPeer();
  PortRec* p = peer >= 0 ? OpenCom1() : nullptr;
  if (!p) {
    std::fprintf(stderr, "cannot open COM1 (status %u)\n", PortStatus);
    return 1;
  }
  // Best of three, so that a busy machine's other work weighs less in the figure.
  double mbs = 0;
  for (int run = 0; run < 3; ++run) {
    double r = Throughput(p, peer);
    if (r > mbs) mbs = r;
  }
  // The line's part of a screen going to a caller at 20 MB/s can go no slower itself.
  std::printf("PutChar to socketpair peer: %.1f MB/s, best of 3 MB (target >= 20)\n", mbs);
  double idle = IdlePercent(p, 3.0);
  std::printf("idle open port: %.3f%% of a core (target < 0.1)\n", idle);

  // The same bytes (every value in turn, so two thirds of them become multi-byte UTF-8)
  // through a line translating for a UTF-8 VT caller, beside the plain figure above.
  machine::LineProfile utf8vt;
  utf8vt.utf8 = utf8vt.vt = true;
  size_t arrive = 0;
  for (size_t i = 0; i < kBytes; ++i) {
    uint8_t b = uint8_t(i);
    arrive += (b < 0x20 || b == 0x7F) ? 1 : machine::Cp437Utf8(b).len;
  }
  double translated = 0;
  for (int run = 0; run < 3; ++run) {
    int tpeer = AttachLine(utf8vt);
    if (tpeer < 0) break;
    double r = Throughput(p, tpeer, arrive);
    if (r > translated) translated = r;
    close(tpeer);
  }
  std::printf("PutChar through utf8,vt translation: %.1f MB/s of door bytes, best of 3 "
              "(plain line %.1f; target >= 5)\n", translated, mbs);
  // A missed target is a figure like any other, shown as missed; only a bench that could
  // not measure fails.
  std::printf("FIGURE serial_putchar_rate %.1f MB/s target >=20\n", mbs);
  std::printf("FIGURE serial_idle_port %.3f %%core target <0.1\n", idle);
  // The translation's own goal: it must not bring the line below 5 MB/s.
  std::printf("FIGURE serial_putchar_rate_utf8_vt %.1f MB/s target >=5\n", translated);
  ClosePort(p);
  close(peer);
  machine::SerialShutdown();
  machine::PicShutdown();
  return 0;
}

// Serial start-up: takes VANTOR_UART from the settings, wires the UARTs to the port bus and
// the interrupt controllers, and moves their lines' bytes on every idle pass.
#include "machine/serial.h"

#include <string>

#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/settings.h"
#include "machine/subsystems.h"

namespace machine {

namespace {
// Each port pairs an owned UART with an owned line endpoint at the same index; the UART is handed
// only a raw pointer to it. Start-up makes the first four chips, and attaching a line makes a
// later one on demand: index 4 gets a chip at 0x4220 on IRQ 3. The service hook serves chips that
// have a line until shutdown removes it.
std::unique_ptr<Uart> g_uarts[kComPorts];
std::unique_ptr<LineEndpoint> g_lines[kComPorts];
UartKind g_kind = UartKind::k16550A;
bool g_hooked = false;

void ServiceAll(void*) {
  for (auto& u : g_uarts)
    if (u && u->line()) u->Service();
}

// An unmatched string, such as the empty value of an unset variable, leaves k untouched, so
// SerialInit sets the default first.
bool ParseKind(const std::string& s, UartKind& k) {
  if (s == "8250B") k = UartKind::k8250B;
  else if (s == "16450") k = UartKind::k16450;
  else if (s == "16550") k = UartKind::k16550;
  else if (s == "16550A") k = UartKind::k16550A;
  else return false;
  return true;
}

void MakeUart(int i) {
  // An existing chip is kept, so a changed g_kind reaches only chips made later.
  if (!g_uarts[i]) g_uarts[i] = std::make_unique<Uart>(g_kind, kComBase[i], kComIrq[i], Pics());
  detail::g_serial_uarts[i] = g_uarts[i].get();
}
}  // namespace

Uart* detail::g_serial_uarts[kComPorts];

UartKind SerialUartKind() { return g_kind; }

std::string SerialLinePeer(int index) {
  if (index < 0 || index >= kComPorts || !g_lines[index]) return std::string();
  return g_lines[index]->PeerText();
}

int SerialLineWindowRows(int index) {
  if (index < 0 || index >= kComPorts || !g_lines[index]) return 0;
  return g_lines[index]->WindowRows();
}

void SerialAttachLine(int index, std::unique_ptr<LineEndpoint> line) {
  if (index < 0 || index >= kComPorts || !Pics()) return;
  MakeUart(index);
  // Detach first, because the next assignment destroys the old endpoint.
  g_uarts[index]->Attach(nullptr);
  g_lines[index] = std::move(line);
  g_uarts[index]->Attach(g_lines[index].get());
}

void SerialInit() {
  g_kind = UartKind::k16550A;
  ParseKind(GetSetting("VANTOR_UART"), g_kind);
  for (int i = 0; i < 4; ++i) MakeUart(i);
  if (!g_hooked) {
    AddServiceHook(ServiceAll, nullptr);
    g_hooked = true;
  }
}

void SerialShutdown() {
  for (int i = 0; i < kComPorts; ++i) {
    // Flushing comes before the drain and the detach, while the UART still has its line.
    if (g_lines[i] && g_uarts[i]) g_uarts[i]->FlushTransmitter();
    if (g_lines[i]) g_lines[i]->DrainAtLineRate();
    if (g_uarts[i]) g_uarts[i]->Attach(nullptr);
    g_uarts[i].reset();
    detail::g_serial_uarts[i] = nullptr;
    g_lines[i].reset();
  }
  if (g_hooked) {
    RemoveServiceHook(ServiceAll, nullptr);
    g_hooked = false;
  }
}

}  // namespace machine

// Serial start-up: takes VANTOR_UART and VANTOR_COM1..8 from the settings, wires the UARTs
// to the port bus and the interrupt controllers, opens the lines and moves their bytes on
// every idle pass.
#include "machine/serial.h"

#include <string>

#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "machine/telnet.h"
#include "machine/subsystems.h"

namespace machine {

namespace {
std::unique_ptr<Uart> g_uarts[kComPorts];
std::unique_ptr<LineEndpoint> g_lines[kComPorts];
UartKind g_kind = UartKind::k16550A;
bool g_hooked = false;

void ServiceAll(void*) {
  for (auto& u : g_uarts)
    if (u && u->line()) u->Service();
}

bool ParseKind(const std::string& s, UartKind& k) {
  if (s == "8250B") k = UartKind::k8250B;
  else if (s == "16450") k = UartKind::k16450;
  else if (s == "16550") k = UartKind::k16550;
  else if (s == "16550A") k = UartKind::k16550A;
  else return false;
  return true;
}

void MakeUart(int i) {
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
  const TelnetCodec* t = g_lines[index]->Telnet();
  return t ? t->WindowRows() : 0;
}

void SerialAttachLine(int index, std::unique_ptr<LineEndpoint> line) {
  if (index < 0 || index >= kComPorts || !Pics()) return;
  MakeUart(index);
  g_uarts[index]->Attach(nullptr);
  g_lines[index] = std::move(line);
  g_uarts[index]->Attach(g_lines[index].get());
}

void SerialInit() {
  g_kind = UartKind::k16550A;
  ParseKind(GetSetting("VANTOR_UART"), g_kind);
  int stdio_port = -1;
  for (int i = 0; i < kComPorts; ++i) {
    std::string name = "VANTOR_COM" + std::to_string(i + 1);
    std::string setting = GetSetting(name);
    bool given = !setting.empty();
    if (i < 4 || given) MakeUart(i);
    if (!given) continue;
    std::string error;
    std::unique_ptr<LineEndpoint> line;
    if (SettingUsesStdio(setting) && stdio_port >= 0) {
      error = "standard I/O is already the line of COM" + std::to_string(stdio_port + 1);
    } else {
      line = OpenLineEndpoint(setting, error);
    }
    if (!line) {
      // The port stays, with nothing attached: no carrier.
      AddMachineSettingError(SettingProblemLine(name, setting, error));
      continue;
    }
    if (SettingUsesStdio(setting)) {
      stdio_port = i;
      ConsoleSetLineOnStdio(true);
    }
    g_lines[i] = std::move(line);
    g_uarts[i]->Attach(g_lines[i].get());
  }
  if (!g_hooked) {
    AddServiceHook(ServiceAll, nullptr);
    g_hooked = true;
  }
}

void SerialShutdown() {
  for (int i = 0; i < kComPorts; ++i) {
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

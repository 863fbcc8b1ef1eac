// Opening the lines VANTOR_COM1..8 name, for the UARTs the machine has wired.
#include "edge/serial_lines.h"

#include <string>

#include "edge/console.h"
#include "edge/endpoint.h"
#include "machine/serial.h"
#include "machine/settings.h"

namespace machine {

void SerialOpenLines() {
  int stdio_port = -1;
  for (int i = 0; i < kComPorts; ++i) {
    std::string name = "VANTOR_COM" + std::to_string(i + 1);
    std::string setting = GetSetting(name);
    if (setting.empty()) continue;
    std::string error;
    std::unique_ptr<LineEndpoint> line;
    if (SettingUsesStdio(setting) && stdio_port >= 0) {
      error = "standard I/O is already the line of COM" + std::to_string(stdio_port + 1);
    } else {
      line = OpenLineEndpoint(setting, error);
    }
    if (!line) {
      // The port stays, with nothing attached: no carrier.
      SerialAttachLine(i, nullptr);
      AddMachineSettingError(SettingProblemLine(name, setting, error));
      continue;
    }
    if (SettingUsesStdio(setting)) {
      stdio_port = i;
      ConsoleSetLineOnStdio(true);
    }
    SerialAttachLine(i, std::move(line));
  }
}

}  // namespace machine

// Power-on and shutdown of the emulated PC.
#include "machine/machine.h"

#include <cstring>

#include "machine/bios.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/dos/process.h"
#include "machine/fossil.h"
#include "machine/log.h"
#include "machine/memory.h"
#include "machine/node_file.h"
#include "machine/settings.h"
#include "machine/signals.h"
#include "machine/speaker.h"
#include "machine/subsystems.h"
#include "machine/video.h"

namespace machine {

namespace {
// Built on first use, so a line can be added even while other files' globals are still being
// constructed.
std::vector<std::string>& Errors() {
  static std::vector<std::string> v;
  return v;
}
bool g_up = false;
}  // namespace

const std::vector<std::string>& MachineSettingErrors() { return Errors(); }
void AddMachineSettingError(const std::string& line) { Errors().push_back(line); }
void ClearMachineSettingErrors() { Errors().clear(); }

void MachineInit() {
  if (g_up) return;
  g_up = true;
  // Every setting is read and checked before any device uses one.
  LoadSettings();
  // The first start finds the memory zeroed by the loader; clearing it again would touch
  // every one of its pages, the largest part of the time to the caller's first byte.
  static bool started_before = false;
  if (started_before) std::memset(g_mem, 0, sizeof g_mem);
  started_before = true;
  InstallSignalHandlers();
  BiosInit();
  VideoInit();
  DosDispatcherInit();
  DosProcessInit();
  DosFilesInit();
  DosMemoryInit();
  ExpandedMemoryInit();
  ConsoleInit();
  LogInit();
  PicInit();
  SerialInit();
  FossilInit();
  SpeakerInit();
}

void MachineShutdown() {
  if (!g_up) return;
  g_up = false;
  SpeakerShutdown();
  FossilShutdown();  // hands its buffered output to the lines before they close
  SerialShutdown();
  PicShutdown();
  NodeFileClose();  // before the console's watch point, which removes the folder if empty
  ConsoleShutdown();
  LogShutdown();
  UnloadSettings();
}

}  // namespace machine

// Power-on and shutdown of the emulated PC, and the wiring of its backends to the edge.
#include "edge/power_on.h"

#include <cstring>

#include "edge/console.h"
#include "edge/descriptors.h"
#include "edge/endpoint.h"
#include "edge/log.h"
#include "edge/node_file.h"
#include "edge/node_lock.h"
#include "edge/serial_lines.h"
#include "edge/signals.h"
#include "edge/speaker_devices.h"
#include "machine/bios.h"
#include "machine/cpu.h"
#include "machine/display.h"
#include "machine/dos/exec.h"
#include "machine/dos/int21.h"
#include "machine/dos/process.h"
#include "machine/fossil.h"
#include "machine/idle.h"
#include "machine/memory.h"
#include "machine/notices.h"
#include "machine/settings.h"
#include "machine/speaker.h"
#include "machine/subsystems.h"
#include "machine/video.h"

namespace machine {

namespace {
bool g_up = false;

// The console as the display DOS EXEC hands to a child program.
class ConsoleDisplay : public Display {
 public:
  int ChildTerminalFd(bool input) override { return ConsoleChildTerminalFd(input); }
  std::string ChildTerminalType() override { return ConsoleChildTerminalType(); }
  void HandOver() override { ConsoleHandOver(); }
  void TakeBack() override { ConsoleTakeBack(); }
};
ConsoleDisplay g_console_display;

// The machine's backends, served by the edge.
void WireBackends() {
  SetEndRequests({SignalPending, ActOnSignals, HoldTermination});
  SetMachineDisplay(&g_console_display);
  SetNoticeSink({ConsoleNotice, ConsoleAlert});
  SetLogScreens({[] { return ConsoleTerminalFd(false); }, ConsoleLineOnStdio});
  DosSetPowerOffHook(MachineShutdown);
}
}  // namespace

void MachineInit() {
  if (g_up) return;
  g_up = true;
  // Before anything of the door's own is opened: a descriptor the host names in its drop
  // file must be one it passed, not the log or the watch socket taking a free number.
  NoteInheritedDescriptors();
  WireBackends();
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
  DosExecInit();
  ExpandedMemoryInit();
  ConsoleInit();
  LogInit();
  PicInit();
  SerialInit();
  SerialOpenLines();
  FossilInit();
  SpeakerInit();
}

void MachineShutdown() {
  if (!g_up) return;
  g_up = false;
  RunDeferred(true);  // a door that never rested still sweeps; the rest is not needed now
  SpeakerShutdown();
  FossilShutdown();  // hands its buffered output to the lines before they close
  SerialShutdown();
  PicShutdown();
  NodeLockRelease();
  NodeFileClose();  // before the console's watch point, which removes the folder if empty
  ConsoleShutdown();
  LogShutdown();
  UnloadSettings();
}

}  // namespace machine

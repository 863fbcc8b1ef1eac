// DoorStart and the module start-up order.
#include "doorkit/door_start.h"

#include <string>

#include "comm/fossil_driver.h"
#include "comm/helpers.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "doorkit/caller_port.h"
#include "doorkit/door_state.h"
#include "doorkit/drop_files.h"
#include "doorkit/exit_handler.h"
#include "doorkit/host_files.h"
#include "doorkit/key_input.h"
#include "doorkit/node_status.h"
#include "doorkit/records.h"
#include "doorkit/switches.h"
#include "doorkit/sysop_keys.h"
#include "platform/crt.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/env.h"
#include "shell/swap.h"
#include "textutil/ansi_color.h"
#include "textutil/ansi_emulator.h"

void VantorModulesInit() {
  rt::RuntimeInit();
  HelpersModuleInit();
  NoPortModuleInit();
  FossilModuleInit();
  UartModuleInit();
  TimersModuleInit();
  PortOpsModuleInit();
  ShellModuleInit();
  AnsiModuleInit();
  DoorModuleInit();
}

void DoorModuleInit() {
  DoorState.TimeWarned = false;
  SetSysopKeyHook(SysopKey);
}

void UseInternalAnsi() {}

namespace {
// The descriptor a DOOR32.SYS hands over becomes COM1's line, unless the sysop named
// COM1's line himself. One that cannot be used leaves the door local.
void AttachDropFileLine() {
  if (DoorState.DropLine.empty() || !rt::MachineSetting("VANTOR_COM1").empty()) return;
  std::string error;
  if (!rt::AttachCallerLine(1, DoorState.DropLine, error)) {
    DoorState.DropFileNote = DoorState.DropFileName.Str() + " line " + DoorState.DropLine + ": " + error;
    DoorState.LocalMode = true;
  }
}

// The port's line as the log tells it, with the terminal profile it gets.
std::string LineText(int com) {
  std::string line = rt::MachineSetting(("VANTOR_COM" + std::to_string(com)).c_str());
  if (line.empty() && com == 1 && !DoorState.DropLine.empty()) line = DoorState.DropLine;
  if (line.empty()) return "COM" + std::to_string(com) + " with no line";
  bool telnet = line.find(",telnet") != std::string::npos;
  const char* profile = telnet ? "auto" : "cp437";
  for (const char* p : {"cp437", "auto"})
    if (line.find(std::string(",") + p) != std::string::npos) profile = p;
  bool utf8 = line.find(",utf8") != std::string::npos, vt = line.find(",vt") != std::string::npos;
  std::string named = vt && utf8 ? "vt,utf8" : vt ? "vt" : utf8 ? "utf8" : profile;
  return "COM" + std::to_string(com) + " " + line + " profile " + named;
}

// What the start decided: the drop file and configuration read or why not, the line and
// local or remote. A problem that left the door local although the host meant a call (a
// line is set, PCEXPRESS or VANTOR_DROPFILE is, or the drop file names a line or a remote
// caller) is an alert: with no log it goes to standard error, where the host sees it.
void LogStartState(bool local_by_switch) {
  bool meant_call = !GetEnvVar("PCEXPRESS").Empty() ||
                    !rt::MachineSetting("VANTOR_DROPFILE").empty() ||
                    !DoorState.DropLine.empty() ||
                    (DoorState.DropFileRead && !DoorInfo.LocalLogin());
  for (int com = 1; com <= 8 && !meant_call; ++com)
    meant_call = !rt::MachineSetting(("VANTOR_COM" + std::to_string(com)).c_str()).empty();
  bool own = DoorState.DropFileKind == uint8_t(DropKind::kPceDoor);
  std::string why_local;
  if (DoorState.DropFileRead) {
    rt::LogEvent("drop file %s read (%s)", DoorState.DropFileName.Str().c_str(),
                 DropKindName(DropKind(DoorState.DropFileKind)));
  } else {
    why_local = DoorState.DropFileNote;
  }
  if (DoorState.ConfigRead) {
    rt::LogEvent("configuration %s read", HostFileName("EXPRESS.CF").Str().c_str());
  } else if (DoorState.DropFileRead && own) {
    why_local = DoorState.ConfigNote;
  } else if (DoorState.DropFileRead) {
    rt::LogEvent("no configuration (%s): default colours", DoorState.ConfigNote.c_str());
  }
  if (why_local.empty() && DoorState.DropFileRead && !DoorState.DropFileNote.empty())
    why_local = DoorState.DropFileNote;  // the handed-over line could not be used
  if (!DoorState.LocalMode) {
    rt::LogEvent("remote on %s", LineText(DoorInfo.ComPort()).c_str());
  } else if (local_by_switch) {
    rt::LogEvent("local: -L given");
  } else if (why_local.empty()) {
    rt::LogEvent("local: the drop file says local login");
  } else if (meant_call) {
    rt::LogAlert("local: %s", why_local.c_str());
  } else {
    rt::LogEvent("local: %s", why_local.c_str());
  }
}
}  // namespace

void DoorStart() {
  DoorState.PrevExitProc = rt::ExitProc;
  rt::ExitProc = DoorExitHandler;

  DoorState.StartAttr = TextAttr;
  DoorState.StartMode = uint8_t(LastMode & 0xFF);
  if (DoorState.StartMode == 7) DoorState.MonoScreen = true;

  RemoveLeftoverSwapFiles();
  ReadSwitchesEarly();
  // The node is known now: the log's lines can name it, and a bad setting stops the door
  // before any host file is touched.
  rt::LogSetNode(DoorState.Node);
  ShortStr args;
  for (int i = 1; i <= rt::ParamCount(); ++i) args = args + " " + rt::ParamStr(i);
  rt::LogStart("start%s", std::string(args.View()).c_str());
  rt::StopOnSettingProblems();
  ReadHostDir();
  ReadDoorInfo();
  ReadBbsConfig();
  bool local_before_switches = DoorState.LocalMode;
  ReadSwitchesLate();
  bool local_by_switch = DoorState.LocalMode && !local_before_switches;
  DoorServeConsole();

  if (DoorState.MonoScreen) {
    DoorState.BarBackColor = 15;
    DoorState.BarTextColor = 0;
    DoorState.BarHighColor = 0;
  }
  // The door's own drop file goes with its configuration; another host's drop file is
  // enough on its own (the configuration's colours then take their defaults).
  bool own = DoorState.DropFileKind == uint8_t(DropKind::kPceDoor);
  if (!DoorState.DropFileRead || (own && !DoorState.ConfigRead)) {
    DoorState.LocalMode = true;
    DoorState.CarrierCheck = false;
  }
  if (!DoorState.LocalMode) AttachDropFileLine();
  LogStartState(local_by_switch);
  if (DoorState.LocalMode) {
    DoorState.CarrierCheck = false;
  } else {
    // A listening line holds the start until its caller comes; the node list says so.
    const char* was = DoorSetActivity("awaiting call");
    OpenCallerPort();
    DoorSetActivity(was);
  }

  if (!DoorState.ConfigRead) SetDefaultColors();
}

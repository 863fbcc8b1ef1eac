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

// In remote mode the port driver installed by these steps is not final: OpenCallerPort installs
// the FOSSIL or UART set again, as the drop file says.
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

namespace {
// The file's name as the log shows it.
std::string DropFileShown() { return rt::LinuxPathOfDosName(DoorState.DropFileName.Str()); }

// Why the descriptor a DOOR32.SYS names cannot be the caller's line, or "" when it can be:
// the host must have passed it (a number free at start may since be the door's own log or
// watch socket), and it must be what the comm type says.
std::string HandleProblem() {
  long h = DoorState.DropHandle;
  std::string at = DropFileShown() + " handle " + std::to_string(h) + ": ";
  rt::PassedLine k = rt::InheritedLine(int(h));
  if (k == rt::PassedLine::kNotPassed)
    return at + "descriptor " + std::to_string(h) +
           " was not passed to the door (the host must pass the descriptor to the door, open "
           "and not close-on-exec)";
  if (DoorState.DropCommType == 2 && k != rt::PassedLine::kSocket)
    return at + "not a socket (comm type 2 is the caller's socket)";
  if (DoorState.DropCommType == 1 && k != rt::PassedLine::kTty)
    return at + "not a terminal (comm type 1 is the caller's serial line)";
  return std::string();
}

// The descriptor a DOOR32.SYS hands over becomes COM1's line, unless the sysop named
// COM1's line himself. One that cannot be used leaves the door local.
void AttachDropFileLine() {
  bool names_line = DoorState.DropCommType == 1 || DoorState.DropCommType == 2;
  if (!names_line) return;
  std::string named = rt::MachineSetting("VANTOR_COM1");
  if (!named.empty()) {
    if (!DoorState.DropLine.empty())
      rt::LogEvent("VANTOR_COM1=%s serves the call in place of the %s handle %ld", named.c_str(),
                   DropFileShown().c_str(), DoorState.DropHandle);
    return;
  }
  std::string problem;
  if (DoorState.DropLine.empty()) {
    // A host running the door on its own standard I/O writes -1 or 0.
    problem = DropFileShown() + " names no descriptor (" + DoorState.DropSaid +
              "): set VANTOR_COM1 to the caller's line (stdio,telnet when the host gives the "
              "caller on standard I/O)";
  } else {
    problem = HandleProblem();
  }
  std::string error;
  if (problem.empty() && !rt::AttachCallerLine(1, DoorState.DropLine, error))
    problem = DropFileShown() + " line " + DoorState.DropLine + ": " + error;
  if (!problem.empty()) {
    DoorState.DropFileNote = problem;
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

// The host meant a call: a line is set, PCEXPRESS or VANTOR_DROPFILE is, or a drop file
// was found.
bool HostMeantCall() {
  const std::string& note = DoorState.DropFileNote;
  bool found_unusable = !note.empty() && note.rfind("no drop file", 0) != 0;
  bool meant = !GetEnvVar("PCEXPRESS").Empty() || !rt::MachineSetting("VANTOR_DROPFILE").empty() ||
               DoorState.DropFileRead || found_unusable;
  for (int com = 1; com <= 8 && !meant; ++com)
    meant = !rt::MachineSetting(("VANTOR_COM" + std::to_string(com)).c_str()).empty();
  return meant;
}

// A node that cannot serve anyone says so and ends at once, in a way the host can tell
// from a normal end: the door would run local with nobody at the local console.
[[noreturn]] void CannotServe(const std::string& why) {
  // Nothing was done for anyone: the host's records stay as the host wrote them.
  DoorState.DropFileRead = false;
  DoorState.ConfigRead = false;
  rt::LogStop("not started: %s; there is no sysop terminal to run local on", why.c_str());
  rt::SetExitMeaning("configuration: no caller can be served");
  rt::Halt(rt::kExitBadSetting);
}

// What the start decided: the drop file and configuration read or why not, the line and
// local or remote. A problem that left the door local although the host meant a call is
// an alert: with no log it goes to standard error, where the host sees it; with no sysop
// terminal either, the door ends.
void LogStartState(bool local_by_switch) {
  bool meant_call = HostMeantCall();
  bool own = DoorState.DropFileKind == uint8_t(DropKind::kPceDoor);
  std::string why_local;
  if (DoorState.DropFileRead) {
    rt::LogEvent("drop file %s read (%s)", DropFileShown().c_str(),
                 DropKindName(DropKind(DoorState.DropFileKind)));
  } else {
    why_local = DoorState.DropFileNote;
  }
  if (DoorState.ConfigRead) {
    rt::LogEvent("configuration %s read",
                 rt::LinuxPathOfDosName(HostFileName("EXPRESS.CF").Str()).c_str());
  } else if (DoorState.DropFileRead && own) {
    why_local = DoorState.ConfigNote;
  } else if (DoorState.DropFileRead) {
    rt::LogEvent("no configuration (%s): default colours", DoorState.ConfigNote.c_str());
  }
  if (why_local.empty() && DoorState.DropFileRead && !DoorState.DropFileNote.empty())
    why_local = DoorState.DropFileNote;  // the handed-over line could not be used
  bool nobody = !rt::SysopTerminal() && meant_call;
  if (!DoorState.LocalMode) {
    rt::LogEvent("remote on %s", LineText(DoorInfo.ComPort()).c_str());
  } else if (local_by_switch) {
    rt::LogEvent("local: -L given");
  } else if (why_local.empty()) {
    if (nobody) CannotServe("the drop file says local login");
    rt::LogEvent("local: the drop file says local login");
  } else if (nobody) {
    CannotServe(why_local);
  } else if (meant_call) {
    rt::LogAlert("local: %s", why_local.c_str());
  } else {
    rt::LogEvent("local: %s", why_local.c_str());
  }
}

// The start line's words once the call is set up: who calls, from where, on which line,
// and what the drop file said of the line.
std::string StartWords(const std::string& args) {
  std::string w = "start" + args;
  if (!DoorState.DropFileRead) return w + ": no drop file";
  std::string name = rt::DosTextForLog(DoorInfo.UserName().Str());
  w += ": caller \"" + name + "\"";
  if (DoorState.UserNumber) w += " user " + std::to_string(DoorState.UserNumber);
  if (DoorState.LocalMode) {
    w += ", local";
  } else {
    int com = DoorInfo.ComPort();
    std::string peer = rt::CallerLinePeer(com);
    if (!peer.empty()) w += " from " + peer;
    std::string named = rt::MachineSetting(("VANTOR_COM" + std::to_string(com)).c_str());
    w += ", line " + LineText(com) + (named.empty() ? "" : " (VANTOR_COM" + std::to_string(com) + ")");
  }
  if (!DoorState.DropSaid.empty()) w += "; " + DoorState.DropSaid;
  return w;
}

// A host that runs the door on its own standard I/O may write comm type 0 (local): a line
// the sysop named for COM1 serves the call whatever the DOOR32.SYS says.
void TakeNamedLineOverLocalDoor32() {
  if (DoorState.DropCommType != 0 || !DoorState.DropFileRead) return;
  std::string named = rt::MachineSetting("VANTOR_COM1");
  if (named.empty()) return;
  DoorState.LocalMode = false;
  DoorInfo.SetByte(di::kComPort, 1);
  rt::LogEvent("VANTOR_COM1=%s serves the call although %s says comm type 0 (local)",
               named.c_str(), DropFileShown().c_str());
}

// A drop file of today's hosts names the node when -N does not.
void TakeNodeFromDropFile() {
  if (DoorState.NodeGiven || !DoorState.DropFileRead ||
      DoorState.DropFileKind == uint8_t(DropKind::kPceDoor))
    return;
  DoorState.Node = DoorInfo.NodeNumber();
  rt::LogSetNode(DoorState.Node);
}

// One door per node: a second one leaves the first alone (its records, its watch socket)
// and stops before it writes or serves anything.
void ClaimNode() {
  std::string error;
  int holder = rt::TakeNodeLock(DoorState.HostDir.Str(), DoorState.Node, error);
  if (holder == 0) return;
  if (holder < 0) {
    rt::LogAlert("node %d: not locked against a second door: %s", int(DoorState.Node),
                 error.c_str());
    return;
  }
  DoorState.DropFileRead = false;
  DoorState.ConfigRead = false;
  rt::LogStop("not started: node %d is served already by the door of pid %d", int(DoorState.Node),
              holder);
  rt::SetExitMeaning("configuration: the node is served already");
  rt::Halt(rt::kExitBadSetting);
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
  ShortStr arg_words;
  for (int i = 1; i <= rt::ParamCount(); ++i) arg_words = arg_words + " " + rt::ParamStr(i);
  std::string args(arg_words.View());
  // Until the call is set up, an end of the program writes the bare start line.
  rt::LogSetStartWords("start" + args);
  rt::StopOnSettingProblems();
  ReadHostDir();
  ReadDoorInfo();
  TakeNamedLineOverLocalDoor32();
  TakeNodeFromDropFile();
  ReadBbsConfig();
  ClaimNode();
  ReadSwitchesLate();
  bool local_by_switch = DoorState.LocalBySwitch;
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
  rt::LogSetStartWords(StartWords(args));
  LogStartState(local_by_switch);
  if (DoorState.LocalMode) {
    DoorState.CarrierCheck = false;
  } else {
    // A listening line holds the start until its caller comes; the node list says so.
    const char* was = DoorSetActivity("awaiting call");
    OpenCallerPort();
    DoorSetActivity(was);
  }
  rt::LogStart("%s", StartWords(args).c_str());

  if (!DoorState.ConfigRead) SetDefaultColors();
}

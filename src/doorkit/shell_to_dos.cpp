// The sysop's jump to a shell: the port is quiet and saved while the door is swapped out.
#include "doorkit/shell_to_dos.h"

#include <cstdio>
#include <string>

#include "comm/port.h"
#include "doorkit/door_state.h"
#include "doorkit/node_status.h"
#include "platform/log.h"
#include "shell/env.h"
#include "shell/swap.h"

void SetShellEnv(const ShortStr& assignment) { PutEnvVar(assignment); }

// Saving comes before deactivating, so PortSave describes the port as it was while in use. There
// is one save area, so a second call before ResumePort would overwrite the first state. With no
// port or in local mode neither function touches anything.
void SuspendPort() {
  if (DoorState.LocalMode || !DoorState.Port) return;
  PortOps.SavePortState(DoorState.Port, DoorState.PortSave);
  PortOps.DeactivatePort(DoorState.Port, true);
}

// Mirrors SuspendPort: the saved state goes back first, then the port is activated on top of it.
void ResumePort() {
  if (DoorState.LocalMode || !DoorState.Port) return;
  PortOps.RestorePortState(DoorState.Port, DoorState.PortSave);
  PortOps.ActivatePort(DoorState.Port, true);
}

namespace {
// What the swap-and-exec result says, for the log. High bytes 01 to 03 are both a child's
// way of ending and the engine's own codes, so both readings are given there.
std::string ShellResultText(int result) {
  // The low 16 bits split into a class (high byte) and a detail (low byte). 0x0204 gives hi 2 and
  // lo 4, reported as an invalid path or a critical-error abort with code 4.
  int hi = (result >> 8) & 0xFF, lo = result & 0xFF;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", unsigned(result) & 0xFFFF);
  std::string code = std::to_string(lo);
  std::string why;
  switch (hi) {
    case 0: why = "the shell ended with code " + code; break;
    case 1:
      why = lo == 1 ? "no swap medium could be prepared (EMS, XMS or a swap file in TMP)"
          : lo == 2 ? "the door's code lies where it would stay resident" : "";
      // A detail without an engine reading leaves why empty, and the child's reading then stands
      // alone: 0x0103 yields just the Ctrl-C text with code 3.
      if (!why.empty()) why += ", or ";
      why += "the shell was ended by Ctrl-C with code " + code;
      break;
    case 2:
      why = lo == 0 ? "the shell was not found" : lo <= 6 ? "the shell's path is invalid"
          : lo == 7 ? "no command processor" : "";
      if (!why.empty()) why += ", or ";
      why += "the shell ended by a critical-error abort with code " + code;
      break;
    case 3:
      why = "DOS did not start the shell (DOS error " + code + "), or it stayed resident";
      break;
    case 4: why = "no memory for the shell's environment"; break;
    case 5:
      why = lo == 0 ? "no swap medium is prepared" : lo == 1 ? "the DOS memory chain is broken"
          : "writing the swap image failed";
      break;
    case 6: why = "a redirection failed"; break;
    default: why = "unknown"; break;
  }
  return std::string(hex) + "h: " + why;
}
}  // namespace

int ShellToDos(const ShortStr& command) {
  // The previous activity is kept so it can be put back once the shell is over.
  const char* was = DoorSetActivity("shell");
  if (command.Empty()) rt::LogEvent("shell start");
  else rt::LogEvent("shell start: %s", std::string(command.View()).c_str());
  SuspendPort();
  // /C makes the command processor run one command and end; without parameters it stays
  // interactive until the sysop leaves it.
  ShortStr params = command.Empty() ? ShortStr() : ShortStr("/C ") + command;
  int result = ExecSwapped(ShortStr(), params, 0x207, 0xFFFF, true);
  ResumePort();
  rt::LogEvent("shell end, result %s", ShellResultText(result).c_str());
  DoorSetActivity(was);
  return result;
}

// The sysop's jump to a shell: the port is quiet and saved while the door is swapped out.
#include "doorkit/shell_to_dos.h"

#include <string>

#include "comm/port.h"
#include "doorkit/door_state.h"
#include "doorkit/node_status.h"
#include "platform/log.h"
#include "shell/env.h"
#include "shell/swap.h"

void SetShellEnv(const ShortStr& assignment) { PutEnvVar(assignment); }

void SuspendPort() {
  if (DoorState.LocalMode || !DoorState.Port) return;
  PortOps.SavePortState(DoorState.Port, DoorState.PortSave);
  PortOps.DeactivatePort(DoorState.Port, true);
}

void ResumePort() {
  if (DoorState.LocalMode || !DoorState.Port) return;
  PortOps.RestorePortState(DoorState.Port, DoorState.PortSave);
  PortOps.ActivatePort(DoorState.Port, true);
}

int ShellToDos(const ShortStr& command) {
  const char* was = DoorSetActivity("shell");
  if (command.Empty()) rt::LogEvent("shell start");
  else rt::LogEvent("shell start: %s", std::string(command.View()).c_str());
  SuspendPort();
  ShortStr params = command.Empty() ? ShortStr() : ShortStr("/C ") + command;
  int result = ExecSwapped(ShortStr(), params, 0x207, 0xFFFF, true);
  ResumePort();
  rt::LogEvent("shell end, result %d", result);
  DoorSetActivity(was);
  return result;
}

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
  ReadSwitchesLate();
  DoorServeConsole();

  if (DoorState.MonoScreen) {
    DoorState.BarBackColor = 15;
    DoorState.BarTextColor = 0;
    DoorState.BarHighColor = 0;
  }
  if (!DoorState.DropFileRead || !DoorState.ConfigRead) {
    DoorState.LocalMode = true;
    DoorState.CarrierCheck = false;
  }
  if (DoorState.LocalMode)
    DoorState.CarrierCheck = false;
  else
    OpenCallerPort();

  if (!DoorState.ConfigRead) SetDefaultColors();
}

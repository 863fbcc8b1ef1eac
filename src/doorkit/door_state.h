// DoorState: the door core's single global record, alive for the whole run. Fields with a
// non-zero initial value are defaults an application may change before DoorStart.
#pragma once

#include <cstdint>
#include <string>

#include "comm/port.h"
#include "comm/timers.h"
#include "platform/runtime.h"
#include "platform/shortstr.h"

struct ModemRec;

// A DOS file channel of the host files: the handle and the record size it was opened with.
struct HostFileChannel {
  int handle = -1;
  uint16_t recordSize = 0;
};

struct DoorStateRec {
  // Modes and translations.
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool AnsiOn = false;
  bool PipeCodes = true;
  bool MacroCodes = true;
  bool AtCodes = true;
  bool QuietMode = false;
  bool TimeLimitOn = true;
  bool ErrorReport = true;
  bool EditCancelled = false;

  // Host data.
  uint8_t Node = 0;
  bool NodeGiven = false;      // -N was on the command line
  bool LocalBySwitch = false;  // and -L
  ShortStr HostDir;
  bool DropFileRead = false;
  bool ConfigRead = false;
  HostFileChannel DropFile, ConfigFile;
  uint8_t OpenTries = 0, LastIoResult = 0;
  int16_t TimeLimit = 0;
  uint16_t StartHour = 0, StartMinute = 0;
  // The drop file as read: its kind (DropKind) and DOS name; the line a DOOR32.SYS hands
  // over ("fd:5,telnet"); the caller's alias; and, for the log, why no drop file or
  // configuration was read (empty when they were).
  uint8_t DropFileKind = 0;
  ShortStr DropFileName;
  std::string DropLine, UserAlias;
  std::string DropFileNote, ConfigNote;
  // A DOOR32.SYS's comm type (-1 for other files) and handle as written, what the file
  // said of the line (for the log), and the caller's user number (0: not given).
  int DropCommType = -1;
  long DropHandle = 0;
  std::string DropSaid;
  uint32_t UserNumber = 0;

  // Command line.
  uint8_t FirstArg = 1;
  ShortStr ArgBuf;

  // Local screen.
  bool MonoScreen = false;
  bool TallScreen = false;
  uint8_t StartAttr = 0;
  uint8_t StartMode = 0;
  uint8_t SavedX = 0, SavedY = 0, SavedColor = 0;

  // Status bar.
  uint8_t BarTextColor = 0;
  uint8_t BarHighColor = 4;
  uint8_t BarBackColor = 15;
  uint8_t BarPage = 0;
  bool BarVisible = false;
  bool BarFlashOn = false;
  ShortStr DoorTitle;

  // Port and line.
  PortRec* Port = nullptr;
  bool UartDriver = false;
  uint16_t PortInSize = 5000, PortOutSize = 5000;
  uint8_t IrqVector[14] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70,
                           0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};
  ModemRec* Modem = nullptr;
  PortSaveArea PortSave;

  // Time and key wait.
  bool KeyFromCaller = false;
  uint8_t LocalKeyRun = 0;  // local keys the key wait took in a row
  uint16_t IdleLimitSecs = 180;
  uint16_t IdleWarnSecs = 120;
  TickTimer IdleTimer;
  bool IdleWarned = false, TimeWarned = false;

  // Exit chain.
  rt::ExitProcFn PrevExitProc = nullptr;
};

extern DoorStateRec DoorState;

// The caller's minutes left: TimeLimit from the call's start time to the present clock
// minute (whole clock minutes count), as a 16-bit signed number.
int16_t MinutesLeft();

// Resets the whole door core to its program-start state (tests).
void ResetDoorStateForTests();

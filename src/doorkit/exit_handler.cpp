// Writes the host records back, reports a trapped run-time error on both screens, shuts
// the caller's port down in order and gives the local screen back as it was found.
#include "doorkit/exit_handler.h"

#include <cstdio>
#include <string_view>

#include "comm/helpers.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "doorkit/caller_port.h"
#include "doorkit/door_state.h"
#include "doorkit/host_files.h"
#include "doorkit/output.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "textutil/ansi_color.h"
#include "platform/log.h"

// The exit handler works in a fixed order: it steps out of the exit chain, saves the host records,
// reports the error, then gives up the port and the screen. The report has to come before the
// shutdown because it goes out through the door's own output routines. The two text functions
// split a run-time error number into a class, chosen by range, and a message, chosen by exact
// number.
ShortStr ErrorClassText(uint8_t n) {
  if (n >= 1 && n <= 99) return "DOS ERROR";
  if (n >= 100 && n <= 149) return "I/O ERROR";
  if (n >= 150 && n <= 199) return "CRITICAL ERROR";
  if (n >= 200 && n <= 249) return "FATAL ERROR";
  // Only 0 and 250 to 255 get here.
  return "UNKNOWN ERROR";
}

// A number can have a class but no text of its own: 10 is a "DOS ERROR" with the default message.
ShortStr ErrorMessageText(uint8_t n) {
  switch (n) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Bad file handle";
    case 12: return "Bad file access code";
    case 15: return "Bad drive number";
    case 16: return "Can't remove current dir";
    case 17: return "Can't rename across drives";
    case 100: return "Disk read error, read past eof on Typed File";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Bad numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown diskette unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown diskette type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Hardware failure";
    case 200: return "Division by zero";
    case 201: return "Range check";
    case 202: return "Stack overflow";
    case 203: return "Heap overflow (Not enough memory to run)";
    case 204: return "Bad pointer operation";
    case 205: return "Floating point overflow";
    case 206: return "Floating point underflow";
    case 207: return "Bad floating point operation";
    default: return "Unkown.";
  }
}

// For 200 the line starts "FATAL ERROR: Division by zero at", followed by segment and offset in
// hex.
void ShowErrorInfo(uint8_t number) {
  DoorWriteLn(ShortStr("  ") + ErrorClassText(number) + ": " + ErrorMessageText(number) +
              " at " + HexWord(rt::ErrorSeg) + ":" + HexWord(rt::ErrorOfs));
}

void DoorExitHandler() {
  rt::ExitProc = DoorState.PrevExitProc;
  WriteBackHostRecords();

  if (DoorState.ErrorReport && rt::ErrorAddrSet) {
    const char kRule = char(196);
    PipeColor(7, 0);
    DoorClearScreen();
    for (int i = 0; i < 3; ++i) DoorNewLine();
    DoorWriteLn("  * VANTOR has trapped a runtime error.");
    DoorNewLine();
    DoorWriteLn("  This is NOT a VANTOR error, VANTOR is just reporting the error so");
    DoorWriteLn("  you may inform the author of the error or take precautions not to");
    DoorWriteLn("  let an error in a door ruine your bbs.");
    DoorNewLine();
    DoorWriteLn(ShortStr("  ") + ShortStr::Repeat(kRule, 7) + "[ ERROR INFORMATION ]" +
                ShortStr::Repeat(kRule, 37));
    uint8_t number = uint8_t(rt::ExitCode & 0xFF);
    ShowErrorInfo(number);
    rt::LogAlert("run-time error %d (%s: %s) at %s:%s", number, ErrorClassText(number).Str().c_str(),
                 ErrorMessageText(number).Str().c_str(), HexWord(rt::ErrorSeg).Str().c_str(),
                 HexWord(rt::ErrorOfs).Str().c_str());
    rt::SetExitMeaning("after a run-time error report");
    DoorWriteLn(ShortStr("  ") + ShortStr::Repeat(kRule, 65));
    DoorNewLine();
    rt::ExitCode = 0;
    rt::ErrorAddrSet = false;
    DoorNewLine();
  }

  if (!DoorState.LocalMode && DoorState.Port) {
    // A host that keeps its caller's line (DOOR32.SYS) goes on drawing its own screens on
    // it: the caller's terminal goes back in default colours with the cursor shown. The
    // door's own host gets today's bytes.
    if (DoorState.DropCommType > 0 && CarrierDetected(DoorState.Port))
      for (char c : std::string_view("\x1b[0m\x1b[?25h")) DoorSendChar(c);
    // Ten ticks would cut a screen still queued on a slow line (and a FOSSIL port's
    // output is not in the ring DrainOutput watches): wait as long as the bytes need.
    if (CarrierDetected(DoorState.Port) && !TransmitterEmpty(DoorState.Port))
      DeliverQueuedOutput();
    FlushInput(DoorState.Port);
    CloseCallerPort();
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
  }

  rt::FileMode = 2;
  if (DoorState.StartMode != LastMode) CrtTextMode(DoorState.StartMode);
  TextAttr = DoorState.StartAttr;
  fflush(stdout);
  RestoreCursor();
}

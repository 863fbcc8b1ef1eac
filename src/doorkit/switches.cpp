// Switches -A -C -D -I -L -N -Q -T -?, the help screen and the start-up error report.
#include "doorkit/switches.h"

#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/format.h"
#include "platform/log.h"

namespace {
// Needs at least two characters, which ReadSwitchesEarly has checked for each argument. Case does
// not matter: "/q" and "-Q" both give 'Q'.
char SwitchLetter(const ShortStr& arg) {
  return UpCase(arg[1]);
}
}  // namespace

void ShowSwitchHelp() {
  const char kRule = char(196);
  ConWriteStdLn("");
  ConWriteStdLn(" Valid command line switches for all doors written with VANTOR Version 2.67");
  ConWriteStdLn("");
  ConWriteStdLn(" -A  Force no ANSI color switch");
  ConWriteStdLn(" -C  Force no carrier checking switch");
  ConWriteStdLn(" -D  Force no direct screen writes switch");
  ConWriteStdLn(" -L  Force local mode switch");
  ConWriteStdLn(" -I  Force internal ansi emulation switch");
  ConWriteStdLn(" -N  Node number switch");
  ConWriteStdLn(" -T  Time limit override switch");
  ConWriteStdLn(" -Q  Local quiet mode switch");
  ConWriteStdLn(" -?  This help screen switch");
  ConWriteStdLn("");
  // 1 blank + 25 rule + the 29-character credit + 24 rule = 79 characters.
  ShortStr footer = ShortStr(" ") + ShortStr::Repeat(kRule, 25) + "[ The VANTOR door kit, 2.67 ]" +
                    ShortStr::Repeat(kRule, 24);
  ConWriteStdLn(footer.View());
  // The meaning has to be set before Halt, which does not come back.
  rt::SetExitMeaning("help shown");
  rt::Halt(0);
}

// The code selects the message and is also the exit code of the process. The report goes to both
// the console and the log, then the door ends, so callers need no error path.
void StartupError(uint8_t code) {
  ShortStr msg = code == 2 ? "Invalid or missing value in -N:x. \"x\" should be 0..9"
                           : "Unknown or incorrect argument on command line.";
  ConWriteStdLn("");
  ConWriteStdLn("VANTOR 2.67: Abnormal termination.");
  ConWriteStdLn((ShortStr("ERROR #") + IntToStr(code, 0) + " " + msg).View());
  ConWriteStdLn("");
  ConWriteStdLn("Use /? or -? for help with command line switches...");
  ConWriteStdLn("");
  rt::LogAlert("command line: %s", msg.Str().c_str());
  rt::Halt(code);
}

// Works on DoorState.ArgBuf, which the caller must have filled with the current argument. The
// digit is taken from index 2, so "-N7" gives node 7, and an argument of more than three
// characters ends the door with error 2.
void ReadNodeSwitch() {
  if (DoorState.ArgBuf.Length() > 3) StartupError(2);
  char c = DoorState.ArgBuf[2];
  DoorState.NodeGiven = true;
  DoorState.Node = (c >= '0' && c <= '9') ? uint8_t(StrToInt(ShortStr::Char(c))) : 0;
}

// The first pass checks the form of all arguments and applies D, N and Q. Letters it does not
// handle are skipped, since some belong to ReadSwitchesLate.
void ReadSwitchesEarly() {
  for (int i = DoorState.FirstArg; i <= rt::ParamCount(); ++i) {
    DoorState.ArgBuf = rt::ParamStr(i);
    const ShortStr& a = DoorState.ArgBuf;
    if (a.Length() < 2 || (a[0] != '/' && a[0] != '-')) StartupError(1);
    // The Linux spelling of -?, which the letter rule alone would ignore.
    if (a == ShortStr("--help")) ShowSwitchHelp();
    switch (SwitchLetter(a)) {
      // No break is needed: ShowSwitchHelp does not return.
      case '?': ShowSwitchHelp();
      case 'D': DirectVideo = false; break;
      case 'N': ReadNodeSwitch(); break;
      case 'Q': DoorState.QuietMode = true; break;
      default: break;
    }
  }
}

// Runs after the early pass and relies on its checks, so nothing is validated again. Coming after
// the host files are read, these switches override what those files set.
void ReadSwitchesLate() {
  for (int i = DoorState.FirstArg; i <= rt::ParamCount(); ++i) {
    DoorState.ArgBuf = rt::ParamStr(i);
    switch (SwitchLetter(DoorState.ArgBuf)) {
      case 'A': DoorState.AnsiOn = false; break;
      case 'C': DoorState.CarrierCheck = false; break;
      case 'I': UseInternalAnsi(); break;
      case 'L':
        // LocalMode is the flag the port code tests; the second one records that the switch asked
        // for it.
        DoorState.LocalMode = true;
        DoorState.LocalBySwitch = true;
        break;
      case 'T': DoorState.TimeLimitOn = false; break;
      default: break;
    }
  }
}

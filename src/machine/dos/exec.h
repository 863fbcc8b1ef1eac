// Program execution of the emulated DOS: EXEC (4B00h) starts a real Linux process that
// inherits only the program's handles 0-4; 4Dh gives its termination type and exit code;
// 4Ch ends the program. Also the small services a program uses around EXEC: FCB name
// parsing (29h), handle duplication (45h, 46h), and, where the file services leave them
// out, version (30h), delete (41h), the remote-handle query (4400h, 440Ah) and
// create-unique (5Ah).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// DOS version the machine reports (function 30h): 6.22.
constexpr uint8_t kDosMajor = 6;
constexpr uint8_t kDosMinor = 22;

void DosRegisterExecFunctions();

// The DOS path names a plain file that Linux can execute.
bool DosIsLinuxExecutable(std::string_view dosPath);

// How the command tail becomes the child's arguments. A command processor (a Unix shell)
// takes a DOS-style "/C command" tail as "-c command" and, with no command, runs
// interactively; any other program gets the tail split into words as a DOS program's
// start-up code splits it (blanks separate, double quotes group).
bool IsCommandProcessor(const std::string& linuxPath);
void SplitCommandTail(std::string_view tail, bool commandProcessor, std::string& command,
                      bool& interactive, std::vector<std::string>* words);

// A drive whose root cannot be read is not ready: this raises the critical error
// (interrupt 24h, AH = 0, AL = drive, DI = 2) as DOS does when it finds so, and returns
// false; true for a ready drive.
bool DosCheckDrive(int drive);

// Tests: runs in the door while the child runs, as the memory looks to the child; it may
// take memory (a child that stays resident) or set what 4Dh reports.
using ChildHook = void (*)();
void DosSetChildHook(ChildHook hook);
void DosSetChildTermination(uint8_t type);

// How function 4Ch ends the program. The default shuts the machine down (the sysop's
// terminal is restored) and exits the process with the code.
using TerminateHook = void (*)(int code);
void DosSetTerminateHook(TerminateHook hook);
// What a program's end without that hook runs before the process exits: the machine's
// shutdown, which power-on sets.
using PowerOffHook = void (*)();
void DosSetPowerOffHook(PowerOffHook hook);

}  // namespace machine

// The run time the kit is written against: the exit chain, Halt, run-time errors and
// start-up of the run-time module itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shortstr.h"

namespace rt {

// The exit chain: ExitProc is the handler to run next. A handler keeps the one it
// replaced and puts it back into ExitProc before it returns, so the chain continues.
using ExitProcFn = void (*)();
extern ExitProcFn ExitProc;
extern int ExitCode;
// The address of a run-time error: set only while the program ends through one.
extern bool ErrorAddrSet;
extern uint16_t ErrorSeg, ErrorOfs;

// Ends the program: runs the exit chain, reports an unhandled run-time error, shuts the
// machine down and exits with ExitCode. Called again from inside a handler it abandons
// that handler and goes on with the rest of the chain.
[[noreturn]] void Halt(int code);
// Ends the program through run-time error n (1..255), with the caller's address.
[[noreturn]] void RunError(int n);
[[noreturn]] void RunErrorAt(int n, uintptr_t address);

// Brings up the machine and the run time.
void RuntimeInit();
// A setting the machine could not use stops the program before it starts: each problem
// as one line on the console and in the log, then exit code 78 (EX_CONFIG).
constexpr int kExitBadSetting = 78;
void StopOnSettingProblems();

// A machine setting's value as the machine took it at power-on (canonical form), empty
// when unset; the door core reads VANTOR_DROPFILE and VANTOR_COMn through it.
std::string MachineSetting(const char* name);
// Attaches the line a VANTOR_COMn-style value names ("fd:5,telnet") to COM port com
// (1-8), in place of what the port had. False with the reason when it cannot be opened.
bool AttachCallerLine(int com, const std::string& setting, std::string& error);
// The DOS name of a Linux path through the machine's drive map; false when no drive holds
// it.
bool DosNameOfLinuxPath(const std::string& linux_path, std::string& dos);

// What a descriptor a drop file names was when the program started: one the host passed
// (a socket, a terminal or something else), or not passed at all (closed then, or left
// close-on-exec by the host), whatever has taken its number since.
enum class PassedLine { kNotPassed, kSocket, kTty, kOther };
PassedLine InheritedLine(int fd);
// Who is at the far end of COM port com's line ("127.0.0.1:40210", "/dev/pts/3"); empty
// when it has none or it cannot be told.
std::string CallerLinePeer(int com);
// The caller's window height as its telnet client told it; 0 when not told.
int CallerWindowRows(int com);
// True when the local console is a terminal the sysop sits at (not headless).
bool SysopTerminal();
// A DOS file name as the Linux path it stands for, for messages ("/srv/bbs/DOOR32.SYS").
std::string LinuxPathOfDosName(const std::string& dos);
// One door per node: takes the lock of node in the host directory (a DOS name; empty is
// the current directory). 0 when taken, the pid of the door that holds it, or -1 with why
// in error when there is no lock to be had.
int TakeNodeLock(const std::string& host_dir, int node, std::string& error);
// Starts the sysop's page command with extra environment entries ("NAME=value"); it never
// holds the door up. False with why when it could not start.
bool RunPageCommand(const std::string& command, const std::vector<std::string>& env,
                    std::string& error);

// The command line: ParamCount arguments after the program name, ParamStr(1..n).
void SetCommandLine(int argc, char** argv);
int ParamCount();
ShortStr ParamStr(int i);

// Tests: called instead of ending the process once the chain has run (it must not return).
using HaltHook = void (*)(int code);
void SetHaltHook(HaltHook hook);

// Maps a code address to the "segment:offset" pair shown in reports: the offset of the
// address in the executable image, split into two 16-bit halves.
void CodeAddressToSegOfs(uintptr_t address, uint16_t* seg, uint16_t* ofs);

}  // namespace rt

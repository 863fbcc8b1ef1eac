// Exit chain, Halt and run-time errors.
#include "platform/runtime.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "edge/console.h"
#include "edge/descriptors.h"
#include "edge/node_lock.h"
#include "edge/page_command.h"
#include "machine/dos/exec.h"
#include "machine/dos/paths.h"
#include "edge/endpoint.h"
#include "edge/power_on.h"
#include "machine/serial.h"
#include "machine/settings.h"
#include "edge/signals.h"
#include "platform/crt.h"
#include "platform/log.h"

namespace rt {

ExitProcFn ExitProc = nullptr;
int ExitCode = 0;
bool ErrorAddrSet = false;
uint16_t ErrorSeg = 0, ErrorOfs = 0;

namespace {
HaltHook g_halt_hook = nullptr;
int g_halt_depth = 0;

void HexWord4(char* out, uint16_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = kHex[v & 15];
    v >>= 4;
  }
}

// Faults the processor raises become the run time's fatal errors, reported by the exit
// chain like any other run-time error.
void OnFault(int signo, uintptr_t pc, bool stack_overflow) {
  int n = 204;  // a bad memory access
  if (signo == SIGFPE) n = 200;
  if (stack_overflow) n = 202;
  RunErrorAt(n, pc);
}

void OnTerminate() {
  int n = 204;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      n = 203;
    } catch (const std::out_of_range&) {
      n = 201;
    } catch (const std::length_error&) {
      n = 201;
    } catch (...) {
    }
  }
  RunErrorAt(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void OnTerminateSignal(int signo) {
  // A hang-up from the host is a lost carrier; SIGTERM ends the door the way a shell
  // expects of a terminated program. Both go through the exit chain.
  const char* name = sigabbrev_np(signo);
  LogEvent("signal SIG%s", name ? name : "?");
  if (signo == SIGHUP) {
    SetExitMeaning("carrier lost: the host hung up (SIGHUP)");
    ConWriteStdLn("No carrier..., Exiting with error level 99.");
    Halt(99);
  }
  Halt(128 + signo);
}
}  // namespace

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> v;
  return v;
}
}  // namespace

void SetCommandLine(int argc, char** argv) {
  Args().clear();
  for (int i = 0; i < argc; ++i) Args().push_back(argv[i] ? argv[i] : "");
}
int ParamCount() { return Args().empty() ? 0 : int(Args().size()) - 1; }
ShortStr ParamStr(int i) {
  if (i < 0 || i >= int(Args().size())) return ShortStr();
  return ShortStr(Args()[i]);
}

void SetHaltHook(HaltHook hook) { g_halt_hook = hook; }

void CodeAddressToSegOfs(uintptr_t address, uint16_t* seg, uint16_t* ofs) {
  uintptr_t off = address;
  Dl_info info;
  if (address && dladdr(reinterpret_cast<void*>(address), &info) && info.dli_fbase)
    off = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
  *seg = uint16_t(off >> 16);
  *ofs = uint16_t(off);
}

namespace {
[[noreturn]] void Terminate(int code);
}  // namespace

void Halt(int code) {
  // An explicit end is never a run-time error, even when it happens while one is being
  // reported.
  ErrorAddrSet = false;
  Terminate(code);
}

namespace {
void Terminate(int code) {
  // From here on a termination request cannot pick another code (the chain's own waits
  // still serve interrupts and signals).
  machine::NoteExitBegun();
  ExitCode = code;
  if (++g_halt_depth > 32) _exit(ExitCode & 0xFF);  // a chain that keeps failing
  while (ExitProc) {
    ExitProcFn p = ExitProc;
    ExitProc = nullptr;
    p();
  }
  if (ErrorAddrSet) {
    char line[64];
    char seg[5] = {}, ofs[5] = {};
    HexWord4(seg, ErrorSeg);
    HexWord4(ofs, ErrorOfs);
    snprintf(line, sizeof line, "Runtime error %d at %s:%s.", ExitCode & 0xFF, seg, ofs);
    ConWriteStdLn(line);
  }
  // The page command's last words come before the log's last line.
  machine::PageCommandShutdown();
  LogExit(ExitCode & 0xFF, ErrorAddrSet);
  if (g_halt_hook) {
    HaltHook h = g_halt_hook;
    g_halt_depth = 0;
    h(ExitCode);
  }
  fflush(stdout);
  machine::MachineShutdown();
  _exit(ExitCode & 0xFF);
}
}  // namespace

void RunErrorAt(int n, uintptr_t address) {
  ErrorAddrSet = true;
  CodeAddressToSegOfs(address, &ErrorSeg, &ErrorOfs);
  Terminate(n & 0xFF);
}

__attribute__((noinline)) void RunError(int n) {
  RunErrorAt(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

namespace {
// The program ended through DOS itself (function 4Ch): the swapped-out door could not be
// brought back from its shell, so nothing of the door runs any more. The log still gets
// its last line.
void OnDosTerminate(int code) {
  machine::NoteExitBegun();
  if ((code & 0xFF) == 255) SetExitMeaning("the door could not come back from the shell");
  LogExit(code & 0xFF, false);
  machine::MachineShutdown();
  std::fflush(nullptr);
  _exit(code & 0xFF);
}
}  // namespace

void RuntimeInit() {
  LogTakeMachineEvents();
  machine::MachineInit();
  machine::DosSetTerminateHook(OnDosTerminate);
  machine::SetTerminateHandler(OnTerminateSignal);
  machine::SetFaultHandler(OnFault);
  std::set_terminate(OnTerminate);
  std::set_new_handler([] { RunError(203); });
  CrtInit(Halt);
}

void StopOnSettingProblems() {
  const auto& problems = machine::MachineSettingErrors();
  if (problems.empty()) return;
  for (const std::string& e : problems) {
    ConWriteStdLn(e);
    LogAlert("setting %s", e.c_str());
  }
  Halt(kExitBadSetting);
}

std::string MachineSetting(const char* name) { return machine::GetSetting(name); }

bool AttachCallerLine(int com, const std::string& setting, std::string& error) {
  if (com < 1 || com > 8) {
    error = "no such port";
    return false;
  }
  std::unique_ptr<machine::LineEndpoint> line = machine::OpenLineEndpoint(setting, error);
  if (!line) return false;
  machine::SerialAttachLine(com - 1, std::move(line));
  return true;
}

PassedLine InheritedLine(int fd) {
  switch (machine::InheritedDescriptor(fd)) {
    case machine::Inherited::kSocket: return PassedLine::kSocket;
    case machine::Inherited::kTty: return PassedLine::kTty;
    case machine::Inherited::kOther: return PassedLine::kOther;
    case machine::Inherited::kNotPassed: break;
  }
  return PassedLine::kNotPassed;
}

std::string CallerLinePeer(int com) { return machine::SerialLinePeer(com - 1); }

int CallerWindowRows(int com) { return machine::SerialLineWindowRows(com - 1); }

bool SysopTerminal() { return machine::ConsoleIsTerminal(); }

std::string LinuxPathOfDosName(const std::string& dos) {
  machine::DosPath p;
  if (machine::DosResolvePath(dos, p) == 0 && p.backend->OnLinux()) {
    if (p.exists || p.is_root) return p.linux_path;
    return p.dir + (!p.dir.empty() && p.dir.back() == '/' ? "" : "/") + p.name;
  }
  // A directory on the way is missing: the name as written, with Linux separators when
  // it was written from a Linux path.
  std::string out = dos;
  if (!out.empty() && out[0] == '/')
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

int TakeNodeLock(const std::string& host_dir, int node, std::string& error) {
  std::string dir = ".";
  machine::DosPath p;
  if (!host_dir.empty()) {
    if (machine::DosResolvePath(host_dir, p) != 0 || !p.backend->OnLinux()) {
      error = "no directory " + host_dir;
      return -1;
    }
    dir = p.linux_path;
  }
  return machine::TakeNodeLock(dir, node, error);
}

bool RunPageCommand(const std::string& command, const std::vector<std::string>& env,
                    std::string& error) {
  return machine::StartPageCommand(command, env, error);
}

bool DosNameOfLinuxPath(const std::string& linux_path, std::string& dos) {
  return machine::DosNameOfLinuxPath(linux_path, dos);
}

}  // namespace rt

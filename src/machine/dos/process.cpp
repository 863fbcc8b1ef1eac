// The program header and environment block of the door's own process.
#include "machine/dos/process.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/dos/memory.h"
#include "machine/dos/paths.h"
#include "machine/memory.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace machine {

namespace {
uint16_t g_env_seg = 0;
uint16_t g_env_paras = 0;
uint16_t g_psp_seg = 0;
constexpr size_t kMaxEnvBytes = 0x7FF0;  // DOS keeps an environment below 32 KB
// Handle table of a freshly loaded program: standard input, output and error share the
// console's entry, then AUX and PRN.
constexpr uint8_t kInitialHandles[5] = {1, 1, 1, 0, 2};
}  // namespace

void DosProcessInit() {
  DosArenaReset();
  std::string env;
  bool comspec = false;
  for (char** e = environ; e && *e; ++e) {
    size_t n = std::strlen(*e);
    if (n == 0 || env.size() + n + 2 > kMaxEnvBytes) continue;  // skip giants
    if (std::strncmp(*e, "COMSPEC=", 8) == 0) comspec = true;
    env.append(*e, n);
    env.push_back('\0');
  }
  // As DOS names the shell it started, the machine names the user's shell as the command
  // processor when the environment names none.
  if (!comspec) {
    const char* sh = std::getenv("SHELL");
    std::string dos = DosPathOfLinux(sh && *sh == '/' ? sh : "/bin/sh");
    if (!dos.empty() && env.size() + dos.size() + 10 < kMaxEnvBytes) {
      env += "COMSPEC=" + dos;
      env.push_back('\0');
    }
  }
  env.push_back('\0');
  // A little room above the strings, as a loader leaves for the program's own additions.
  g_env_paras = uint16_t((env.size() + 16 + 15) / 16);
  uint16_t largest = 0;
  DosAllocate(g_env_paras, g_env_seg, largest);
  DosAllocate(kProgramParas, g_psp_seg, largest);
  McbWrite(uint16_t(g_env_seg - 1), kMcbMiddle, g_psp_seg, g_env_paras);
  McbWrite(uint16_t(g_psp_seg - 1), kMcbMiddle, g_psp_seg, kProgramParas);
  DosSetMemoryOwner(g_psp_seg);

  uint32_t a = Linear(g_env_seg, 0);
  for (uint32_t i = 0; i < uint32_t(g_env_paras) * 16; ++i)
    PokeB(a + i, i < env.size() ? uint8_t(env[i]) : 0);

  // The first time, the block is as power-on left it, zero (fresh pages, untouched until
  // the program uses them); only the header is written. A later start clears it all.
  static bool cleared_before = false;
  uint32_t p = Linear(g_psp_seg, 0);
  uint32_t clear = cleared_before ? uint32_t(kProgramParas) * 16 : 0x100;
  cleared_before = true;
  for (uint32_t i = 0; i < clear; ++i) PokeB(p + i, 0);
  PokeB(p, 0xCD);  // INT 20h
  PokeB(p + 1, 0x20);
  PokeW(p + kPspMemTop, uint16_t(g_psp_seg + kProgramParas));
  PokeW(p + kPspParent, g_psp_seg);
  for (int h = 0; h < 20; ++h) PokeB(p + kPspHandleTable + h, h < 5 ? kInitialHandles[h] : 0xFF);
  PokeW(p + kPspEnvSeg, g_env_seg);
  PokeW(p + kPspHandleCount, 20);
  PokeW(p + kPspHandlePtr, kPspHandleTable);
  PokeW(p + kPspHandlePtr + 2, g_psp_seg);
  PokeB(p + 0x50, 0xCD);  // INT 21h, RETF: the far-call entry into DOS
  PokeB(p + 0x51, 0x21);
  PokeB(p + 0x52, 0xCB);
  for (int f = 0; f < 2; ++f)
    for (int i = 1; i < 12; ++i) PokeB(p + (f ? kPspFcb2 : kPspFcb1) + i, ' ');
  DosSetCommandTail("");
}

void DosSetCommandTail(std::string_view tail) {
  uint32_t p = Linear(g_psp_seg, kPspCommandTail);
  size_t n = tail.size() < 126 ? tail.size() : 126;
  PokeB(p, uint8_t(n));
  for (size_t i = 0; i < n; ++i) PokeB(p + 1 + i, uint8_t(tail[i]));
  PokeB(p + 1 + n, 0x0D);
}

uint16_t CurrentPsp() { return g_psp_seg; }
// The program header is the authority: while the door's shell runs with the environment
// released, it is 0.
uint16_t EnvironmentSegment() { return PeekW(Linear(g_psp_seg, kPspEnvSeg)); }
uint16_t EnvironmentSize() { return uint16_t(g_env_paras * 16); }

uint32_t HostProcessId() { return uint32_t(getpid()); }

bool HostProcessRunning(uint32_t id) {
  if (id == 0 || id > 0x7FFFFFFF) return false;
  // Another user's process answers EPERM: it runs.
  return kill(pid_t(id), 0) == 0 || errno == EPERM;
}

}  // namespace machine

// Interim engine: runs the command processor as a plain child through DOS EXEC, without
// swapping the door out.
#include "shell/swap.h"

#include <cstring>
#include <string>

#include "machine/cpu.h"
#include "machine/dos/exec.h"
#include "machine/dos/memory.h"
#include "machine/memory.h"
#include "shell/env.h"

using namespace machine;

uint16_t ExecSwapped(const ShortStr& program, const ShortStr& params, uint16_t, uint16_t,
                     bool useEnvCopy) {
  std::string dosProgram;
  if (program.Empty()) {
    ShortStr comspec = GetEnvVar("COMSPEC");
    std::string shell = comspec.Empty() ? "" : std::string(comspec.View());
    if (shell.empty()) {
      const char* sh = getenv("SHELL");
      dosProgram = DosPathOfLinux(sh && *sh ? sh : "/bin/sh");
    } else {
      dosProgram = shell;
    }
    if (dosProgram.empty()) return 0x207;
  } else {
    dosProgram = std::string(program.View());
  }

  std::string envText;
  if (useEnvCopy && EnvCopy())
    for (const ShortStr& e : ChildEnvironment()) envText += std::string(e.View()) + '\0';
  size_t bytes = 16 + 128 + dosProgram.size() + 1 + envText.size() + 1;
  uint16_t seg = 0, largest = 0;
  if (DosAllocate(uint16_t((bytes + 15) / 16 + 1), seg, largest)) return 0x400;
  uint32_t base = Linear(seg, 0);
  uint16_t envSeg = 0;
  uint32_t a = base + 16 + 128;
  for (char c : dosProgram) PokeB(a++, uint8_t(c));
  PokeB(a++, 0);
  if (!envText.empty()) {
    a = (a + 15) & ~uint32_t(15);
    envSeg = uint16_t(a >> 4);
    for (char c : envText) PokeB(a++, uint8_t(c));
    PokeB(a, 0);
  }
  PokeW(base, envSeg);
  PokeW(base + 2, 16);
  PokeW(base + 4, seg);
  std::string tail(params.View());
  if (tail.size() > 126) tail.resize(126);
  PokeB(base + 16, uint8_t(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i) PokeB(base + 17 + uint32_t(i), uint8_t(tail[i]));
  PokeB(base + 17 + uint32_t(tail.size()), '\r');

  Regs r;
  r.ax = 0x4B00;
  r.ds = seg;
  r.dx = 16 + 128;
  r.es = seg;
  r.bx = 0;
  Intr(0x21, r);
  uint16_t result;
  if (r.flags & kFlagCarry) {
    result = uint16_t(0x300 | (r.ax & 0xFF));
  } else {
    Regs q;
    q.ax = 0x4D00;
    Intr(0x21, q);
    result = q.ax;
  }
  DosRelease(seg);
  return result;
}

// The program header and environment block of the door's own process.
#include "machine/dos/process.h"

#include <cstring>

#include "machine/memory.h"

extern char** environ;

namespace machine {

namespace {
// Below the DOS memory arena's first block; the arena code may move them.
constexpr uint16_t kEnvSeg = 0x0600;
constexpr uint16_t kEnvBytes = 0x8000;
constexpr uint16_t kPspSeg = 0x0E00;
uint16_t g_env_seg = kEnvSeg;
uint16_t g_psp_seg = kPspSeg;
}  // namespace

void DosProcessInit() {
  uint32_t a = Linear(g_env_seg, 0);
  uint32_t end = a + kEnvBytes - 2;
  for (char** e = environ; e && *e; ++e) {
    size_t n = std::strlen(*e);
    if (n > 0x7FFF || a + n + 1 > end) continue;  // DOS environments are small; skip giants
    for (size_t i = 0; i < n; ++i) PokeB(a + i, uint8_t((*e)[i]));
    PokeB(a + n, 0);
    a += n + 1;
  }
  PokeB(a, 0);
  // Program header: INT 20h at offset 0, the environment segment at 2Ch.
  uint32_t p = Linear(g_psp_seg, 0);
  PokeB(p, 0xCD);
  PokeB(p + 1, 0x20);
  PokeW(p + 0x2C, g_env_seg);
}

uint16_t CurrentPsp() { return g_psp_seg; }
uint16_t EnvironmentSegment() { return g_env_seg; }
uint16_t EnvironmentSize() { return kEnvBytes; }

}  // namespace machine

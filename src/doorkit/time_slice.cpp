// The multitasker's idle calls.
#include "doorkit/time_slice.h"

#include "machine/cpu.h"

namespace {
// Registers of the idle calls carry over from one call to the next.
machine::Regs g_idle_regs;
}  // namespace

void ReleaseTimeSlice() {
  g_idle_regs.ax = 0x1000;
  machine::Intr(0x15, g_idle_regs);
  g_idle_regs.ax = 0x1680;
  machine::Intr(0x2F, g_idle_regs);
}

// The earliest deadline asked of the idle wait.
#include "machine/wake.h"

namespace machine {

namespace {
int64_t g_wake_by_us = -1;
}  // namespace

void MachineWakeByUs(int64_t mono_us) {
  if (g_wake_by_us < 0 || mono_us < g_wake_by_us) g_wake_by_us = mono_us;
}
void MachineWakeBy(int64_t mono_ms) { MachineWakeByUs(mono_ms * 1000); }

int64_t WakeDeadlineUs() { return g_wake_by_us; }
void SpendWakeDeadline() { g_wake_by_us = -1; }

}  // namespace machine

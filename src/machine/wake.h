// The earliest deadline anything in the machine has asked the idle wait to end by: kept
// apart from the wait so that the clock, which asks, need not know the wait.
#pragma once

#include <cstdint>

namespace machine {

// Something with a deadline of its own (a key decoder's escape time, a held line's retry,
// a value the program read from the clock going out of date) asks the wait to end by then
// (MonoMs / MonoUs time). The earliest of those asked for counts, and it holds until a
// wait that may sleep reaches it; waits of zero leave it for the wait after them.
void MachineWakeBy(int64_t mono_ms);
void MachineWakeByUs(int64_t mono_us);

// The deadline asked for (MonoUs time), or -1; the wait spends it once reached.
int64_t WakeDeadlineUs();
void SpendWakeDeadline();

}  // namespace machine

// Tick timers across midnight, and delays. The delay loop of a real PC was calibrated
// against the tick; here a millisecond delay sleeps to its deadline in the machine's idle
// wait, which keeps the same meaning without burning a core.
#include "comm/timers.h"

#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/idle.h"

uint16_t LoopsPerMs = 1;

int32_t CurrentTicks() { return int32_t(machine::BiosTicks()); }

int32_t TicksToSecs(int32_t ticks) { return int32_t((int64_t(ticks) + 9) * 92 / 1675); }
int32_t SecsToTicks(int32_t secs) { return int32_t(int64_t(secs) * 1675 / 92); }

void StartTimer(TickTimer& t, int32_t ticks) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  t.start = CurrentTicks();
  t.expiry = t.start + ticks;
}

void StartTimerSecs(TickTimer& t, int32_t secs) { StartTimer(t, SecsToTicks(secs)); }

// The tick count for a reader that knows when its answer changes: the machine's wait is
// told that tick instead of every tick.
namespace {
int32_t QuietTicks() { return int32_t(machine::BiosTicksQuiet()); }

int32_t TicksSince(const TickTimer& t, int32_t now) {
  if (now >= t.start) return now - t.start;
  return (kTicksPerDay - t.start) + now;
}
}  // namespace

bool TimerExpired(const TickTimer& t) {
  int32_t now = QuietTicks();
  bool expired = now > t.expiry || (now < t.start && now + kTicksPerDay > t.expiry);
  if (!expired) machine::WakeAtTick(uint32_t(t.expiry + 1));
  return expired;
}

int32_t ElapsedTicks(const TickTimer& t) { return TicksSince(t, CurrentTicks()); }

int32_t ElapsedSecs(const TickTimer& t) {
  int32_t ticks = TicksSince(t, QuietTicks());
  int32_t secs = TicksToSecs(ticks);
  // The first count of ticks that reads as one second more.
  int32_t next = int32_t((int64_t(secs) + 1) * 1675 / 92 - 9);
  while (TicksToSecs(next) <= secs) ++next;
  machine::WakeAtTick(uint32_t(t.start + next));
  return secs;
}

void DelayTicks(int32_t ticks) {
  if (ticks <= 0) return;
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  TickTimer t;
  StartTimer(t, ticks);
  while (!TimerExpired(t)) machine::MachineIdle(machine::kUntilEvent);
}

void DelayMs(uint16_t ms) {
  if (ms == 0) return;
  machine::MachineDelay(ms);
}

void CalibrateDelay() { LoopsPerMs = 1; }

void TimersModuleInit() { CalibrateDelay(); }

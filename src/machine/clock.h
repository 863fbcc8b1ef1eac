// The machine's clock: monotonic time for delays and the local date and time that DOS and
// the BIOS tick count follow. Tests can replace it by a virtual clock that only moves when
// the machine waits, so minutes of idling pass at once.
//
// Reading the time is also how a waiting program tells the machine when it needs to run
// again: a program that reads a value is woken when that value changes (the next tick,
// the next minute), so the idle wait sleeps until then instead of polling.
#pragma once

#include <cstdint>

namespace machine {

struct LocalDateTime {
  int year = 1997, month = 1, day = 5;
  int dow = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

constexpr uint32_t kTicksPerDay = 1573040;  // 0x1800B0
constexpr int64_t kUsPerDay = 86400LL * 1000000;

int64_t MonoMs();
int64_t MonoUs();
// The local date and time for a program that counts minutes with it (the caller's time
// left): its reader is woken when the minute changes.
LocalDateTime LocalNow();
// The same, watched by nobody; with the microseconds since local midnight.
LocalDateTime LocalNowUnwatched(int64_t* us_of_day = nullptr);
// BIOS ticks since local midnight, 0 .. kTicksPerDay-1, watched by nobody.
uint32_t TicksSinceMidnight();
// The next wait ends when the local time of day reaches us_of_day (the next day's when it
// has passed today), or when the tick count reaches tick.
void WakeAtTimeOfDay(int64_t us_of_day);
void WakeAtTick(uint32_t tick);

void UseVirtualClock(const LocalDateTime& start);
void UseRealClock();
bool VirtualClockActive();
void AdvanceVirtualClock(int64_t ms);

}  // namespace machine

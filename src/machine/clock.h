// The machine's clock: monotonic milliseconds for delays and the local date and time that
// DOS and the BIOS tick count follow. Tests can replace it by a virtual clock that only
// moves when the machine waits, so minutes of idling pass at once.
#pragma once

#include <cstdint>

namespace machine {

struct LocalDateTime {
  int year = 1997, month = 1, day = 5;
  int dow = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

constexpr uint32_t kTicksPerDay = 1573040;  // 0x1800B0

int64_t MonoMs();
LocalDateTime LocalNow();
// BIOS ticks since local midnight, 0 .. kTicksPerDay-1.
uint32_t TicksSinceMidnight();

void UseVirtualClock(const LocalDateTime& start);
void UseRealClock();
bool VirtualClockActive();
void AdvanceVirtualClock(int64_t ms);

}  // namespace machine

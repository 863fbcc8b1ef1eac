// Real clock from CLOCK_MONOTONIC and localtime (libfaketime moves both), or a virtual one.
#include "machine/clock.h"

#include <algorithm>
#include <ctime>

#include "machine/wake.h"

namespace machine {

namespace {
// Gives delays a millisecond count and the rest of the machine a local date and time, from the
// system or from a virtual clock. In virtual mode both come from g_virtual_ms, which moves only
// through AdvanceVirtualClock, so they stay in step.
bool g_virtual = false;
int64_t g_virtual_ms = 0;      // monotonic virtual time
int64_t g_virtual_epoch = 0;   // seconds, local wall time of the start as if UTC

int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = int(y - era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t UsOfDay(const tm& t, int64_t sub_us) {
  return ((int64_t(t.tm_hour) * 60 + t.tm_min) * 60 + t.tm_sec) * 1000000 + sub_us;
}

// The first microsecond of the day at which the count reads tick.
int64_t UsOfTick(uint64_t tick) {
  return int64_t((tick * uint64_t(kUsPerDay) + kTicksPerDay - 1) / kTicksPerDay);
}
}  // namespace

int64_t MonoMs() {
  if (g_virtual) return g_virtual_ms;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonoUs() {
  if (g_virtual) return g_virtual_ms * 1000;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

LocalDateTime LocalNowUnwatched(int64_t* us_of_day) {
  LocalDateTime r;
  tm t{};
  int64_t sub_us = 0;
  if (g_virtual) {
    time_t s = time_t(g_virtual_epoch + g_virtual_ms / 1000);
    gmtime_r(&s, &t);
    sub_us = (g_virtual_ms % 1000) * 1000;
  } else {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The broken-down time changes only with the second (zone changes fall on one too),
    // and the idle loop asks for it on every pass.
    static time_t cached_s = -1;
    static tm cached{};
    if (ts.tv_sec != cached_s) {
      time_t s = ts.tv_sec;
      localtime_r(&s, &cached);
      cached_s = ts.tv_sec;
    }
    t = cached;
    sub_us = ts.tv_nsec / 1000;
  }
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.dow = t.tm_wday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  r.hundredths = int(sub_us / 10000);
  if (us_of_day) *us_of_day = UsOfDay(t, sub_us);
  return r;
}

LocalDateTime LocalNow() {
  int64_t us = 0;
  LocalDateTime r = LocalNowUnwatched(&us);
  WakeAtTimeOfDay((us / 60000000 + 1) * 60000000);
  return r;
}

uint32_t TicksSinceMidnight() {
  int64_t us = 0;
  LocalNowUnwatched(&us);
  return uint32_t((uint64_t(us) * kTicksPerDay / uint64_t(kUsPerDay)) % kTicksPerDay);
}

namespace {
// The wall clock need not run at the monotonic clock's pace (libfaketime's speed-up may
// move the wall clock alone): its pace is measured, first over kFirstWindowUs of monotonic
// time and then over each second or more, and a wait for a time of day is the monotonic
// time that takes at that pace. Until a pace is known a wait is at most kFirstWindowUs.
constexpr int64_t kFirstWindowUs = 50000;
constexpr int64_t kPaceWindowUs = 1000000;
// A wake-up this much after the moment, so that the clock read then is surely past it.
constexpr int64_t kPastUs = 100;
int64_t g_pace_mono = -1, g_pace_real = 0;
double g_pace = 0;  // wall microseconds a monotonic one; 0 = not known yet

int64_t RealUs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonoUsFor(int64_t wall_us, int64_t mono) {
  if (g_virtual) return wall_us;
  int64_t real = RealUs();
  if (g_pace_mono < 0) {
    g_pace_mono = mono;
    g_pace_real = real;
  } else if (mono - g_pace_mono >= (g_pace == 0 ? kFirstWindowUs : kPaceWindowUs)) {
    double pace = double(real - g_pace_real) / double(mono - g_pace_mono);
    // A clock set while measuring says nothing about the pace: measure again.
    g_pace = pace > 0.001 && pace < 1000 ? pace : 0;
    g_pace_mono = mono;
    g_pace_real = real;
  }
  if (g_pace == 0) return std::min(wall_us, kFirstWindowUs);
  return int64_t(double(wall_us) / g_pace) + kPastUs;
}
}  // namespace

void WakeAtTimeOfDay(int64_t at) {
  int64_t now = 0;
  LocalNowUnwatched(&now);
  int64_t mono = MonoUs();
  if (at <= now) at += kUsPerDay;
  MachineWakeByUs(mono + MonoUsFor(at - now, mono));
}

void WakeAtTick(uint32_t tick) { WakeAtTimeOfDay(UsOfTick(tick % kTicksPerDay)); }

void UseVirtualClock(const LocalDateTime& s) {
  g_virtual = true;
  g_virtual_ms = 0;
  g_virtual_epoch = DaysFromCivil(s.year, s.month, s.day) * 86400 + s.hour * 3600 +
                    s.minute * 60 + s.second;
}
void UseRealClock() { g_virtual = false; }
bool VirtualClockActive() { return g_virtual; }
void AdvanceVirtualClock(int64_t ms) {
  if (ms > 0) g_virtual_ms += ms;
}

}  // namespace machine

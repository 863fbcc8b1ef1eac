// Timers on the BIOS tick count (about 18.2 a second, reset at midnight) and delays.
#pragma once

#include <cstdint>

constexpr int32_t kTicksPerDay = 1573040;

struct TickTimer {
  int32_t start = 0;
  int32_t expiry = 0;
};

int32_t TicksToSecs(int32_t ticks);
int32_t SecsToTicks(int32_t secs);
void StartTimer(TickTimer& t, int32_t ticks);
void StartTimerSecs(TickTimer& t, int32_t secs);
bool TimerExpired(const TickTimer& t);
int32_t ElapsedTicks(const TickTimer& t);
int32_t ElapsedSecs(const TickTimer& t);
void DelayTicks(int32_t ticks);
void DelayMs(uint16_t ms);
void CalibrateDelay();
int32_t CurrentTicks();

extern uint16_t LoopsPerMs;

void TimersModuleInit();

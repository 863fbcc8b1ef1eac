// The machine's idle wait: poll() on the line endpoints and the keyboard, then device
// service and interrupt delivery. Every delay and every time-slice release ends here, so
// waiting never burns a core.
#pragma once

#include <cstdint>

#include "machine/wake.h"

namespace machine {

struct PollSource {
  int fd = -1;
  short events = 0;  // POLLIN / POLLOUT wanted now; 0 = not polled
  void (*on_ready)(void* ctx, short revents) = nullptr;
  void* ctx = nullptr;
};

void AddPollSource(PollSource* s);
void RemovePollSource(PollSource* s);

// Called on every idle pass after polling (device models move bytes, the speaker writes
// samples, the renderer redraws).
using ServiceHook = void (*)(void* ctx);
void AddServiceHook(ServiceHook fn, void* ctx);
void RemoveServiceHook(ServiceHook fn, void* ctx);

// Start-up work the caller's first byte need not wait for (the watch socket, the node's
// file, the stale-swap sweep): each runs once, in order, at the first wait that finds
// nothing ready and would sleep, or when a child program is about to start. One with
// at_end set runs at power-off too if no such wait came (a door that only shows its help).
void DeferUntilRest(void (*fn)(), bool at_end = false);
// Runs everything deferred now (ending: only the at_end ones, the rest is dropped).
void RunDeferred(bool ending = false);

// A wait with no bound of its own: it lasts until the next thing that can happen (a source
// ready, a signal, the earliest deadline asked for below).
constexpr int kUntilEvent = -1;

// Handles whatever is ready, waiting at most max_wait_ms (kUntilEvent: no bound) for
// something to become ready. Interrupts are taken during the wait even when the flag was
// clear; it is put back after. With the virtual clock nothing blocks: the clock moves on
// by max_wait_ms instead (by kVirtualSliceMs for a wait without a bound), never past the
// earliest deadline.
void MachineIdle(int max_wait_ms);
// Waits until ms milliseconds from now, still serving devices and interrupts.
void MachineDelay(int64_t ms);
constexpr int kVirtualSliceMs = 100;

// MachineWakeBy and MachineWakeByUs (machine/wake.h) ask this wait to end by a deadline.

// Requests from outside to end the program (termination signals): a wait ends at once
// while one is pending and acts on it after each pass; the wait for a child program holds
// them meanwhile. Power-on connects the signal handling; without it there are none.
struct EndRequests {
  bool (*pending)() = nullptr;
  void (*act)() = nullptr;
  void (*hold)(bool hold) = nullptr;
};
void SetEndRequests(const EndRequests& requests);
bool EndRequestPending();
void ActOnEndRequests();
void HoldEndRequests(bool hold);

}  // namespace machine

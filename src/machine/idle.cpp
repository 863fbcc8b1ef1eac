// poll()-based idle wait with device service hooks and interrupt delivery.
#include "machine/idle.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/signals.h"

namespace machine {

namespace {
// Never destroyed: devices and the console remove themselves from these lists in their own
// destructors at exit, which may run after a function-local static has gone.
std::vector<PollSource*>& Sources() {
  static auto* v = new std::vector<PollSource*>;
  return *v;
}
struct Hook {
  ServiceHook fn;
  void* ctx;
};
std::vector<Hook>& Hooks() {
  static auto* v = new std::vector<Hook>;
  return *v;
}

void RunHooks() {
  // Copy: a hook may remove itself.
  std::vector<Hook> hooks = Hooks();
  for (const Hook& h : hooks) h.fn(h.ctx);
}
}  // namespace

void AddPollSource(PollSource* s) {
  auto& v = Sources();
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
}
void RemovePollSource(PollSource* s) {
  auto& v = Sources();
  v.erase(std::remove(v.begin(), v.end(), s), v.end());
}
void AddServiceHook(ServiceHook fn, void* ctx) { Hooks().push_back({fn, ctx}); }
void RemoveServiceHook(ServiceHook fn, void* ctx) {
  auto& v = Hooks();
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Hook& h) { return h.fn == fn && h.ctx == ctx; }),
          v.end());
}

void MachineIdle(int max_wait_ms) {
  if (max_wait_ms < 0) max_wait_ms = 0;
  // A wait takes hardware interrupts, as STI; HLT does. The waits that come through a
  // software interrupt (the time-slice releases of 15h and 2Fh, the BIOS and FOSSIL
  // waits) start with the flag cleared by the INT, and their real handlers enable
  // interrupts while they wait. Without this a loop that only releases its time slice
  // until the transmit ring has room never gets the interrupt that empties the ring.
  bool was_enabled = InterruptsEnabled();
  if (!was_enabled) Sti();
  std::vector<pollfd> fds;
  std::vector<PollSource*> srcs;
  for (PollSource* s : Sources()) {
    if (s->fd < 0 || s->events == 0) continue;
    fds.push_back(pollfd{s->fd, s->events, 0});
    srcs.push_back(s);
  }
  bool is_virtual = VirtualClockActive();
  int timeout = is_virtual ? 0 : max_wait_ms;
  if (SignalPending()) timeout = 0;
  int n = poll(fds.data(), fds.size(), timeout);
  if (n > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents && srcs[i]->on_ready) {
        // The source may have been removed by an earlier callback.
        auto& cur = Sources();
        if (std::find(cur.begin(), cur.end(), srcs[i]) == cur.end()) continue;
        srcs[i]->on_ready(srcs[i]->ctx, fds[i].revents);
      }
    }
  } else if (is_virtual) {
    AdvanceVirtualClock(max_wait_ms);
  }
  RunHooks();
  DeliverInterrupts();
  if (!was_enabled) Cli();
  ActOnSignals();
}

void MachineDelay(int64_t ms) {
  if (ms <= 0) return;
  int64_t deadline = MonoMs() + ms;
  for (;;) {
    int64_t left = deadline - MonoMs();
    if (left <= 0) break;
    MachineIdle(int(std::min<int64_t>(left, 20)));
  }
}

}  // namespace machine

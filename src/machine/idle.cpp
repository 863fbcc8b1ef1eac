// poll()-based idle wait with device service hooks and interrupt delivery. The wait
// itself allocates nothing: the poll set is kept beside the source list and rebuilt only
// when a source comes or goes.
#include "machine/idle.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "machine/clock.h"
#include "machine/cpu.h"

namespace machine {

namespace {
struct Hook {
  ServiceHook fn;
  void* ctx;
};

// Never destroyed: devices and the console remove themselves in their own destructors at
// exit, which may run after a function-local static has gone.
struct IdleLists {
  std::vector<PollSource*> sources;
  std::vector<pollfd> fds;           // as many as sources, reused by every wait
  std::vector<PollSource*> polled;   // the source of each entry of fds in this wait
  std::vector<Hook> hooks;
  std::vector<std::pair<void (*)(), bool>> deferred;  // DeferUntilRest, in order
  uint64_t source_changes = 0;       // a callback that removes a source shows here
  int running_hooks = 0;
  bool hooks_removed = false;        // removed while running: compacted afterwards
};
IdleLists& L() {
  static auto* l = new IdleLists;
  return *l;
}

void RunHooks() {
  IdleLists& l = L();
  ++l.running_hooks;
  // By index, and only those there at the start: a hook may add or remove hooks.
  size_t n = l.hooks.size();
  for (size_t i = 0; i < n && i < l.hooks.size(); ++i)
    if (l.hooks[i].fn) l.hooks[i].fn(l.hooks[i].ctx);
  if (--l.running_hooks == 0 && l.hooks_removed) {
    l.hooks_removed = false;
    l.hooks.erase(std::remove_if(l.hooks.begin(), l.hooks.end(),
                                 [](const Hook& h) { return h.fn == nullptr; }),
                  l.hooks.end());
  }
}

int64_t NowUs() { return MonoUs(); }
}  // namespace

void AddPollSource(PollSource* s) {
  IdleLists& l = L();
  if (std::find(l.sources.begin(), l.sources.end(), s) != l.sources.end()) return;
  l.sources.push_back(s);
  l.fds.resize(l.sources.size());
  l.polled.resize(l.sources.size());
  ++l.source_changes;
}
void RemovePollSource(PollSource* s) {
  IdleLists& l = L();
  auto it = std::remove(l.sources.begin(), l.sources.end(), s);
  if (it == l.sources.end()) return;
  l.sources.erase(it, l.sources.end());
  ++l.source_changes;
}
void AddServiceHook(ServiceHook fn, void* ctx) { L().hooks.push_back({fn, ctx}); }
void RemoveServiceHook(ServiceHook fn, void* ctx) {
  IdleLists& l = L();
  for (Hook& h : l.hooks) {
    if (h.fn != fn || h.ctx != ctx) continue;
    h.fn = nullptr;
    l.hooks_removed = true;
  }
  if (l.running_hooks == 0 && l.hooks_removed) {
    l.hooks_removed = false;
    l.hooks.erase(std::remove_if(l.hooks.begin(), l.hooks.end(),
                                 [](const Hook& h) { return h.fn == nullptr; }),
                  l.hooks.end());
  }
}

void DeferUntilRest(void (*fn)(), bool at_end) { L().deferred.emplace_back(fn, at_end); }

void RunDeferred(bool ending) {
  IdleLists& l = L();
  // A task may defer another: it runs in this round too.
  for (size_t i = 0; i < l.deferred.size(); ++i) {
    auto [fn, at_end] = l.deferred[i];
    if (!ending || at_end) fn();
  }
  l.deferred.clear();
}

namespace {
// A wait of zero that comes this soon after the last poll finds nothing new: the wait
// before it would have returned the moment anything became ready. Skipping its poll keeps
// a door's key wait to one system call a pass, and nothing waits longer than this.
constexpr int64_t kRepollUs = 500;
int64_t g_last_poll_us = -kRepollUs;

// wait_us < 0: no bound but the deadline and the sources.
void IdleFor(int64_t wait_us) {
  // A wait takes hardware interrupts, as STI; HLT does. The waits that come through a
  // software interrupt (the time-slice releases of 15h and 2Fh, the BIOS and FOSSIL
  // waits) start with the flag cleared by the INT, and their real handlers enable
  // interrupts while they wait. Without this a loop that only releases its time slice
  // until the transmit ring has room never gets the interrupt that empties the ring.
  bool was_enabled = InterruptsEnabled();
  if (!was_enabled) Sti();
  IdleLists& l = L();
  // A blocking wait first lets every device finish what it has (the renderer draws what
  // the program wrote, a line's held bytes are offered) and takes the interrupts that
  // raises, so nothing waits out the sleep before it is seen, and the devices have asked
  // for their deadlines. A handler that ran has given the program something new (room in
  // its ring, a byte): the wait does not sleep.
  int64_t timeout_us = wait_us;
  if (wait_us != 0) {
    RunHooks();
    if (SettleAndDeliver()) timeout_us = 0;
  }
  bool is_virtual = VirtualClockActive();
  int64_t wake_by_us = WakeDeadlineUs();
  if (timeout_us != 0 && wake_by_us >= 0) {
    int64_t by_us = wake_by_us - NowUs();
    if (by_us <= 0)
      timeout_us = 0;  // due already: the program runs now
    else if (timeout_us < 0 || by_us < timeout_us) {
      timeout_us = by_us;
    }
  }
  if (EndRequestPending()) timeout_us = 0;
  int64_t virtual_us = 0;  // how far the virtual clock moves when nothing is ready
  if (is_virtual) {
    virtual_us = wait_us < 0 ? int64_t(kVirtualSliceMs) * 1000 : wait_us;
    if (timeout_us >= 0 && timeout_us < virtual_us) virtual_us = timeout_us;
    timeout_us = 0;
  }
  size_t nfds = 0;
  for (PollSource* s : l.sources) {
    if (s->fd < 0 || s->events == 0) continue;
    l.fds[nfds] = pollfd{s->fd, s->events, 0};
    l.polled[nfds++] = s;
  }
  int n = 0;
  bool skip = timeout_us == 0 &&
              (nfds == 0 || (!is_virtual && NowUs() - g_last_poll_us < kRepollUs));
  // The deferred start-up work runs once a look finds nothing ready; that pass does not
  // sleep after it, so the next one waits with what the work added (a socket, a deadline).
  bool rest = false;
  if (!skip && !l.deferred.empty() && wait_us != 0 && (timeout_us != 0 || is_virtual)) {
    timespec now{0, 0};
    n = ppoll(l.fds.data(), nfds, &now, nullptr);
    rest = n == 0;
    skip = true;
  }
  if (!skip) {
    timespec ts{time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
    n = ppoll(l.fds.data(), nfds, timeout_us < 0 ? nullptr : &ts, nullptr);
    if (!is_virtual) g_last_poll_us = NowUs();
  }
  if (rest) {
    RunDeferred();
  } else if (n > 0) {
    uint64_t changes = l.source_changes;
    for (size_t i = 0; i < nfds; ++i) {
      PollSource* s = l.polled[i];
      if (!l.fds[i].revents || !s->on_ready) continue;
      // The source may have been removed by an earlier callback.
      if (l.source_changes != changes &&
          std::find(l.sources.begin(), l.sources.end(), s) == l.sources.end())
        continue;
      s->on_ready(s->ctx, l.fds[i].revents);
    }
  } else if (is_virtual) {
    AdvanceVirtualClock((virtual_us + 999) / 1000);
  }
  // A wait that sleeps spends the deadline it reached; a wait of zero, which the program
  // makes in the middle of its own pass, does not, or the pass that looks would miss it.
  if (wait_us != 0 && WakeDeadlineUs() >= 0 && NowUs() >= WakeDeadlineUs()) SpendWakeDeadline();
  RunHooks();
  SettleAndDeliver();
  if (!was_enabled) Cli();
  ActOnEndRequests();
}
}  // namespace

namespace {
EndRequests g_end_requests;
}  // namespace

void SetEndRequests(const EndRequests& requests) { g_end_requests = requests; }
bool EndRequestPending() { return g_end_requests.pending && g_end_requests.pending(); }
void ActOnEndRequests() {
  if (g_end_requests.act) g_end_requests.act();
}
void HoldEndRequests(bool hold) {
  if (g_end_requests.hold) g_end_requests.hold(hold);
}

void MachineIdle(int max_wait_ms) {
  IdleFor(max_wait_ms < 0 ? -1 : int64_t(max_wait_ms) * 1000);
}

void MachineDelay(int64_t ms) {
  if (ms <= 0) return;
  if (VirtualClockActive()) {
    int64_t deadline = MonoMs() + ms;
    while (MonoMs() < deadline) MachineIdle(int(std::min<int64_t>(deadline - MonoMs(), 20)));
    return;
  }
  // To an absolute deadline in microseconds, so that a delay neither comes short by the
  // part of a millisecond already gone nor drifts by the passes in between. A device that
  // must be served meanwhile (a sounding tone's samples) asks for its own deadline.
  int64_t deadline = NowUs() + ms * 1000;
  for (;;) {
    int64_t left = deadline - NowUs();
    if (left <= 0) break;
    IdleFor(left);
  }
}

}  // namespace machine

// Signal handlers only set flags (or restore the terminal for fatal signals); the work is
// done at safe points in the single thread.
#include "edge/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "machine/idle.h"

namespace machine {

namespace {
uintptr_t g_stack_top = 0;
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_terminate = 0;
// The request has been handed to the program's handler, which is ending the program.
volatile sig_atomic_t g_terminate_taken = 0;
// The program is on its way out, for whatever reason: later requests change nothing.
volatile sig_atomic_t g_exit_begun = 0;
// Requests that came once one was already pending or the end had begun, for the log.
constexpr int kLateSignalsKept = 8;
volatile sig_atomic_t g_late_signals[kLateSignalsKept] = {};
volatile sig_atomic_t g_late_count = 0;
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_cont = 0;
TerminateHandler g_term_handler = nullptr;
bool g_hold_termination = false;
EmergencyRestore g_restore = nullptr;

// A byte down this pipe ends the idle wait: a flag set just before the wait began would
// otherwise wait for whatever comes next.
int g_wake_pipe[2] = {-1, -1};
PollSource g_wake_source;

void WakeTheWait() {
  if (g_wake_pipe[1] < 0) return;
  int e = errno;
  char b = 0;
  (void)!write(g_wake_pipe[1], &b, 1);  // a full pipe has already woken it
  errno = e;
}

void DrainWake(void*, short) {
  char buf[64];
  while (read(g_wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

void NoteLate(int s) {
  int n = g_late_count;
  if (n < kLateSignalsKept) g_late_signals[n] = s;
  g_late_count = n + 1;
}

void OnBreak(int) {
  g_break = 1;
  WakeTheWait();
}
void OnTerminate(int s) {
  if (g_terminate || g_terminate_taken || g_exit_begun) {
    // A host may signal again as its side of the connection closes (two hang-ups a
    // millisecond apart): the end already chosen stands, with its exit code.
    NoteLate(s);
    return;
  }
  g_terminate = s;
  WakeTheWait();
}
void OnWinch(int) {
  g_winch = 1;
  WakeTheWait();
}

constexpr int kStopHooks = 4;
StopHook volatile g_stop_hooks[kStopHooks] = {};

void RunStopHooks(bool stopping) {
  for (int i = 0; i < kStopHooks; ++i)
    if (StopHook h = g_stop_hooks[i]) h(stopping);
}

void OnCont(int) {
  int e = errno;
  RunStopHooks(false);
  g_cont = 1;
  WakeTheWait();
  errno = e;
}

void OnStop(int s) {
  int e = errno;
  RunStopHooks(true);
  // Stop as the default action does, then come back to this handler. The kernel discards
  // the stop in an orphaned process group; the terminal is then taken again at once.
  struct sigaction dfl {}, mine {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  sigaction(s, &dfl, &mine);
  sigset_t m;
  sigemptyset(&m);
  sigaddset(&m, s);
  sigprocmask(SIG_UNBLOCK, &m, nullptr);
  raise(s);
  sigprocmask(SIG_BLOCK, &m, nullptr);
  sigaction(s, &mine, nullptr);
  RunStopHooks(false);
  g_cont = 1;
  WakeTheWait();
  errno = e;
}
FaultHandler g_fault_handler = nullptr;
volatile sig_atomic_t g_in_fault = 0;
char* g_altstack = nullptr;

void OnFatal(int s) {
  RunEmergencyRestore();
  signal(s, SIG_DFL);
  raise(s);
}

void OnFault(int s, siginfo_t* info, void* uctx) {
  if (g_in_fault || !g_fault_handler) OnFatal(s);
  g_in_fault = 1;
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = uintptr_t(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = uintptr_t(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#else
  (void)uctx;
#endif
  // A fault just below the stack pointer's region is the stack running out.
  bool overflow = false;
  if (s == SIGSEGV && info) {
    char probe;
    uintptr_t sp = uintptr_t(&probe);
    uintptr_t addr = uintptr_t(info->si_addr);
    (void)sp;
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && g_stack_top) {
      uintptr_t limit = rl.rlim_cur == RLIM_INFINITY ? (64u << 20) : rl.rlim_cur;
      overflow = addr < g_stack_top && addr + limit + (1u << 20) > g_stack_top;
    }
  }
  // The handler runs the exit chain from here; should it hang, do not hang the node.
  alarm(10);
  g_fault_handler(s, pc, overflow);
  OnFatal(s);
}
}  // namespace

void InstallSignalHandlers() {
  if (g_wake_pipe[0] < 0 && pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    g_wake_source.fd = g_wake_pipe[0];
    g_wake_source.events = POLLIN;
    g_wake_source.on_ready = DrainWake;
    AddPollSource(&g_wake_source);
  }
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnBreak;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);  // Ctrl-\ on a terminal not in raw mode
  // Neither request's handler interrupts the other's: of two at once, the lower number
  // (the hang-up) is the one taken.
  struct sigaction term = sa;
  sigaddset(&term.sa_mask, SIGTERM);
  sigaddset(&term.sa_mask, SIGHUP);
  term.sa_handler = OnTerminate;
  sigaction(SIGTERM, &term, nullptr);
  sigaction(SIGHUP, &term, nullptr);
  sa.sa_handler = OnWinch;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  // Past a file-size limit a write fails with EFBIG, an I/O error the door reports through
  // its exit handler, instead of the process dying in the middle of a write-back.
  sigaction(SIGXFSZ, &sa, nullptr);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGABRT, &sa, nullptr);

  char here;
  g_stack_top = uintptr_t(&here);
  if (!g_altstack) {
    size_t size = 256 * 1024;
    g_altstack = static_cast<char*>(malloc(size));
    stack_t ss{};
    ss.ss_sp = g_altstack;
    ss.ss_size = size;
    sigaltstack(&ss, nullptr);
  }
  struct sigaction fa {};
  sigemptyset(&fa.sa_mask);
  fa.sa_sigaction = OnFault;
  fa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(s, &fa, nullptr);
}

void SetFaultHandler(FaultHandler h) { g_fault_handler = h; }

bool BreakPending() { return g_break != 0; }
void RaiseBreak() { g_break = 1; }
void ClearBreak() { g_break = 0; }

void SetTerminateHandler(TerminateHandler h) { g_term_handler = h; }
bool SignalPending() { return g_terminate != 0; }

void NoteExitBegun() { g_exit_begun = 1; }

int TakeLateSignals(int* signals, int max) {
  // Blocked while read, so a request arriving now is neither lost nor counted twice.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &old);
  int n = g_late_count;
  for (int i = 0; i < n && i < max && i < kLateSignalsKept; ++i) signals[i] = g_late_signals[i];
  g_late_count = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return n;
}
void HoldTermination(bool hold) { g_hold_termination = hold; }

void ActOnSignals() {
  int s = g_terminate;
  if (!s || g_hold_termination) return;
  if (g_exit_begun) {
    // The end was already under way when the request came: noted, nothing else.
    g_terminate = 0;
    NoteLate(s);
    return;
  }
  if (g_term_handler) {
    TerminateHandler h = g_term_handler;
    g_term_handler = nullptr;  // once
    // The handler ends the program through its exit chain, whose own waits (output still
    // going to the caller) must run as usual, not end it at once without its records.
    g_terminate_taken = 1;
    g_terminate = 0;
    h(s);
    return;
  }
  RunEmergencyRestore();
  _exit(128 + s);
}

namespace {
struct TtyRestore {
  volatile sig_atomic_t fd = -1;
  const termios* volatile modes = nullptr;
};
constexpr int kTtyRestores = 8;
TtyRestore g_tty_restores[kTtyRestores];
}  // namespace

void SetEmergencyRestore(EmergencyRestore fn) { g_restore = fn; }
void RunEmergencyRestore() {
  if (g_restore) g_restore();
  for (TtyRestore& t : g_tty_restores)
    if (t.fd >= 0 && t.modes) tcsetattr(t.fd, TCSANOW, t.modes);
}

void AddTtyRestore(int fd, const termios* modes) {
  for (TtyRestore& t : g_tty_restores) {
    if (t.fd < 0) {
      t.modes = modes;
      t.fd = fd;
      return;
    }
  }
}

void RemoveTtyRestore(int fd) {
  for (TtyRestore& t : g_tty_restores)
    if (t.fd == fd) t.fd = -1;
}

void AddStopHook(StopHook h) {
  for (int i = 0; i < kStopHooks; ++i) {
    if (g_stop_hooks[i] == h) return;
    if (!g_stop_hooks[i]) {
      g_stop_hooks[i] = h;
      return;
    }
  }
}

bool MayTouchTerminal(int fd) {
  pid_t fg = tcgetpgrp(fd);
  return fg < 0 || fg == getpgrp();
}

bool TakeWindowChanged() {
  bool r = g_winch;
  g_winch = 0;
  return r;
}
bool TakeContinued() {
  bool r = g_cont;
  g_cont = 0;
  return r;
}

}  // namespace machine

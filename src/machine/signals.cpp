// Signal handlers only set flags (or restore the terminal for fatal signals); the work is
// done at safe points in the single thread.
#include "machine/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace machine {

namespace {
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_cont = 0;
TerminateHandler g_term_handler = nullptr;
EmergencyRestore g_restore = nullptr;

void OnBreak(int) { g_break = 1; }
void OnTerminate(int s) {
  if (g_terminate) {
    // A second request while the first is still being handled: stop waiting.
    RunEmergencyRestore();
    _exit(128 + s);
  }
  g_terminate = s;
}
void OnWinch(int) { g_winch = 1; }
void OnCont(int) { g_cont = 1; }
void OnFatal(int s) {
  RunEmergencyRestore();
  signal(s, SIG_DFL);
  raise(s);
}
}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnBreak;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);  // Ctrl-\ on a terminal not in raw mode
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnWinch;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnCont;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  sa.sa_handler = OnFatal;
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(s, &sa, nullptr);
}

bool BreakPending() { return g_break != 0; }
void RaiseBreak() { g_break = 1; }
void ClearBreak() { g_break = 0; }

void SetTerminateHandler(TerminateHandler h) { g_term_handler = h; }
bool SignalPending() { return g_terminate != 0; }
void ActOnSignals() {
  int s = g_terminate;
  if (!s) return;
  if (g_term_handler) {
    TerminateHandler h = g_term_handler;
    g_term_handler = nullptr;  // once
    h(s);
    return;
  }
  RunEmergencyRestore();
  _exit(128 + s);
}

void SetEmergencyRestore(EmergencyRestore fn) { g_restore = fn; }
void RunEmergencyRestore() {
  if (g_restore) g_restore();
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

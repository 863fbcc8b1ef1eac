// Signals of the Linux edge: SIGINT (and the console's break key) is the PC's Ctrl-Break;
// SIGTERM and SIGHUP end the program through its exit chain at the next safe point (the
// first one only: later ones do not change the end);
// fatal signals restore the terminal before the process dies; a stop gives the terminal
// back until the process continues.
#pragma once

#include <termios.h>

#include <cstdint>

namespace machine {

void InstallSignalHandlers();

// Ctrl-Break: set by SIGINT or by the console's break key, taken by the run time.
bool BreakPending();
void RaiseBreak();
void ClearBreak();

// Termination requests (SIGTERM, SIGHUP) are handed to this handler at the next safe
// point, outside signal context. Without a handler the process exits with 128 + signal.
using TerminateHandler = void (*)(int signo);
void SetTerminateHandler(TerminateHandler h);

// Something for the idle wait to act on (a termination request).
bool SignalPending();
void ActOnSignals();
// While held, a termination request stays pending instead of being acted on: the wait for
// a child program ends the child first and lets the program get its memory back.
void HoldTermination(bool hold);
// The program has begun to end (its exit code is chosen): a termination request from now
// on, or one beyond the first still pending, is only counted. TakeLateSignals gives the
// count (the first max signal numbers in signals) and starts it again.
void NoteExitBegun();
int TakeLateSignals(int* signals, int max);

// Async-signal-safe restoration of the sysop's terminal, registered by the renderer; run
// before a fatal signal kills the process and at every exit.
using EmergencyRestore = void (*)();
void SetEmergencyRestore(EmergencyRestore fn);
void RunEmergencyRestore();
// A line's tty whose modes the emergency restoration also puts back (the host's serial
// port, passed open or named, must not stay raw after the door dies). A few slots; the
// record must stay valid until it is taken off again.
void AddTtyRestore(int fd, const termios* modes);
void RemoveTtyRestore(int fd);

// Synchronous faults (SIGFPE, SIGSEGV, SIGBUS, SIGILL) are handed to this handler with the
// faulting code address, on an alternate stack so that a stack overflow is caught too. It
// must not return (it ends the program through the run time). Without one, or when a
// second fault happens while it runs, the terminal is restored and the signal kills.
using FaultHandler = void (*)(int signo, uintptr_t pc, bool stack_overflow);
void SetFaultHandler(FaultHandler h);

// Job control. A stop request (SIGTSTP, from `kill` or a job-control shell) first runs
// every stop hook with stopping = true, each giving back a terminal it holds in raw mode,
// and then stops the process as the default action would; SIGCONT runs the hooks with
// stopping = false (take the terminal again) and TakeContinued tells the renderer to
// redraw. Hooks run in signal context: async-signal-safe calls only. A few slots.
using StopHook = void (*)(bool stopping);
void AddStopHook(StopHook h);

// Whether this process may change the modes of terminal fd without being stopped for it:
// it is in the terminal's foreground, or the terminal is not its controlling one.
// Async-signal-safe.
bool MayTouchTerminal(int fd);

// SIGWINCH and SIGCONT, for the renderer.
bool TakeWindowChanged();
bool TakeContinued();

}  // namespace machine

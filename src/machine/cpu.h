// The processor's view of the machine: registers for software interrupts, the interrupt
// flag, the interrupt vector table, and delivery of hardware interrupts at safe points.
#pragma once

#include <cstdint>

namespace machine {

struct Regs {
  union { uint16_t ax; struct { uint8_t al, ah; }; };
  union { uint16_t bx; struct { uint8_t bl, bh; }; };
  union { uint16_t cx; struct { uint8_t cl, ch; }; };
  union { uint16_t dx; struct { uint8_t dl, dh; }; };
  uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0;
  uint16_t flags = 0;
  Regs() : ax(0), bx(0), cx(0), dx(0) {}
};

constexpr uint16_t kFlagCarry = 0x0001;
constexpr uint16_t kFlagZero = 0x0040;
constexpr uint16_t kFlagInterrupt = 0x0200;

// A vector's handler. Software interrupts receive the caller's registers; hardware
// interrupt handlers receive a scratch block and ignore it.
using IntHandler = void (*)(Regs&);

// Inline below: the serial drivers clear and set the flag around every byte they queue.
inline void Cli();
inline void Sti();
inline bool InterruptsEnabled();

// A vector nobody set answers with a handler that does nothing, never null.
IntHandler GetIntVec(uint8_t vector);
// Whether a handler has been set in the vector (a service is installed there).
bool IntVecSet(uint8_t vector);
void SetIntVec(uint8_t vector, IntHandler handler);

// Calls the handler in the vector as INT n would: the interrupt flag is cleared while it
// runs and restored afterwards, so handlers never nest. Inline below: a FOSSIL driver makes
// several requests for every character it sends.
inline void Intr(uint8_t vector, Regs& r);

// The interrupt controller as the processor sees it: whether an interrupt is requested,
// and its acknowledge cycle, which returns the vector to run (or -1 for none).
struct InterruptController {
  virtual ~InterruptController() = default;
  virtual bool Pending() const = 0;
  virtual int Acknowledge() = 0;
  // A controller that reports every change of its output with SetInterruptRequest is not
  // asked at each safe point.
  virtual bool ReportsRequests() const { return false; }
};
void AttachInterruptController(InterruptController* pic);
// The controller's INT output to the processor.
void SetInterruptRequest(bool raised);

// A device whose state moves on by itself with time (a transmitter emptying onto its
// line) settles at safe points: it asks with RequestSettle(points), and once that many
// safe points have passed (the flag set or not: time passes either way) every settle
// function runs, before interrupts are delivered. The safe points are the devices' clock
// between idle passes; `idle` is true in the idle wait, where time has certainly passed.
using SettleFn = void (*)(void* ctx, bool idle);
void AddSettleFn(SettleFn fn, void* ctx);
void RemoveSettleFn(SettleFn fn, void* ctx);
inline void RequestSettle(int points);
// The idle wait's safe point: every device settled as after time passed and the
// interrupts that raises delivered, until nothing more moves. True when a handler ran
// (the program has something new to look at).
bool SettleAndDeliver();

namespace detail {
extern IntHandler g_vectors[256];
void Unhandled(Regs&);
extern bool g_if;
// Safe points left before the settle functions run: 0 due, -1 none asked for.
extern int g_settle_in;
// True while an interrupt may be waiting: the controller's output is up, or the controller
// does not report its output and must be asked.
extern bool g_request;
void DeliverPending();
void RunSettlers(bool idle);
}  // namespace detail

// A safe point: counts down a settle asked for and delivers every pending hardware
// interrupt while the flag is set. Called by port I/O, Sti, tick reads and idle waits; with
// nothing asked for and the flag clear or no request it costs three loads.
inline void DeliverInterrupts() {
  if (detail::g_settle_in > 0 && --detail::g_settle_in == 0) detail::RunSettlers(false);
  if (detail::g_if && detail::g_request) detail::DeliverPending();
}
inline void RequestSettle(int points) {
  if (detail::g_settle_in < 0 || points < detail::g_settle_in) detail::g_settle_in = points;
}

inline void Intr(uint8_t vector, Regs& r) {
  bool saved = detail::g_if;
  detail::g_if = false;
  IntHandler h = detail::g_vectors[vector];
  (h ? h : &detail::Unhandled)(r);
  detail::g_if = saved;
}

inline void Cli() { detail::g_if = false; }
inline void Sti() {
  detail::g_if = true;
  DeliverInterrupts();
}
inline bool InterruptsEnabled() { return detail::g_if; }

}  // namespace machine

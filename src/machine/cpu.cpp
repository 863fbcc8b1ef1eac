// Interrupt flag, vector table and delivery of hardware interrupts at safe points.
#include "machine/cpu.h"

#include "machine/memory.h"

namespace machine {

uint8_t g_mem[kMemorySize];

namespace detail {
IntHandler g_vectors[256];
void Unhandled(Regs&) {}
bool g_if = true;
bool g_request = false;
int g_settle_in = -1;
}  // namespace detail

namespace {
using detail::g_if;
using detail::g_request;
using detail::g_vectors;
using detail::Unhandled;
InterruptController* g_pic = nullptr;
bool g_delivering = false;
bool g_pic_reports = false;
bool g_pic_request = false;  // the last output a reporting controller gave
uint64_t g_handled = 0;      // hardware interrupts delivered

struct Settler {
  SettleFn fn;
  void* ctx;
};
Settler g_settlers[16];
int g_settler_count = 0;
}  // namespace


IntHandler GetIntVec(uint8_t v) { return g_vectors[v] ? g_vectors[v] : &Unhandled; }
void SetIntVec(uint8_t v, IntHandler h) { g_vectors[v] = h; }
bool IntVecSet(uint8_t v) { return g_vectors[v] != nullptr; }

void AttachInterruptController(InterruptController* pic) {
  g_pic = pic;
  g_pic_reports = pic && pic->ReportsRequests();
  g_pic_request = g_pic_reports && pic->Pending();
  g_request = pic && (!g_pic_reports || g_pic_request);
}

void SetInterruptRequest(bool raised) {
  g_pic_request = raised;
  if (g_pic_reports) g_request = raised;
}

void detail::RunSettlers(bool idle) {
  g_settle_in = -1;
  for (int i = 0; i < g_settler_count; ++i) g_settlers[i].fn(g_settlers[i].ctx, idle);
}

void AddSettleFn(SettleFn fn, void* ctx) {
  for (int i = 0; i < g_settler_count; ++i)
    if (g_settlers[i].fn == fn && g_settlers[i].ctx == ctx) return;
  if (g_settler_count < int(sizeof g_settlers / sizeof g_settlers[0]))
    g_settlers[g_settler_count++] = Settler{fn, ctx};
}

void RemoveSettleFn(SettleFn fn, void* ctx) {
  for (int i = 0; i < g_settler_count; ++i) {
    if (g_settlers[i].fn != fn || g_settlers[i].ctx != ctx) continue;
    g_settlers[i] = g_settlers[--g_settler_count];
    return;
  }
}

bool SettleAndDeliver() {
  uint64_t handled = g_handled;
  // Each round may leave a transmitter with a part of a FIFO the handler wrote; a few
  // rounds empty any ring a program can hold.
  for (int round = 0; round < 64; ++round) {
    uint64_t before = g_handled;
    detail::RunSettlers(true);
    DeliverInterrupts();
    if (g_handled == before) break;
  }
  return g_handled != handled;
}

void detail::DeliverPending() {
  // A handler's own port I/O is a safe point too; the flag is clear there, but guard
  // anyway so a handler that sets IF itself cannot recurse without bound.
  if (!g_pic || g_delivering) return;
  g_delivering = true;
  int guard = 0;
  while (g_if && g_pic->Pending() && guard++ < 64) {
    int vec = g_pic->Acknowledge();
    if (vec < 0) break;
    Regs scratch;
    g_if = false;
    GetIntVec(uint8_t(vec))(scratch);
    ++g_handled;
    g_if = true;  // IRET restores the flag, which was set when the interrupt was taken
  }
  g_delivering = false;
}

}  // namespace machine

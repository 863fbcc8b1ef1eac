// Interrupt flag, vector table and delivery of hardware interrupts at safe points.
#include "machine/cpu.h"

#include "machine/memory.h"

namespace machine {

uint8_t g_mem[kMemorySize];

namespace detail {
bool g_if = true;
bool g_request = false;
}  // namespace detail

namespace {
using detail::g_if;
using detail::g_request;
IntHandler g_vectors[256];
InterruptController* g_pic = nullptr;
bool g_delivering = false;
bool g_pic_reports = false;
bool g_pic_request = false;  // the last output a reporting controller gave

void Unhandled(Regs&) {}
}  // namespace


IntHandler GetIntVec(uint8_t v) { return g_vectors[v] ? g_vectors[v] : &Unhandled; }
void SetIntVec(uint8_t v, IntHandler h) { g_vectors[v] = h; }
bool IntVecSet(uint8_t v) { return g_vectors[v] != nullptr; }

void Intr(uint8_t v, Regs& r) {
  bool saved = g_if;
  g_if = false;
  GetIntVec(v)(r);
  g_if = saved;
}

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
    g_if = true;  // IRET restores the flag, which was set when the interrupt was taken
  }
  g_delivering = false;
}

}  // namespace machine

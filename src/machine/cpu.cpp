// Interrupt flag, vector table and delivery of hardware interrupts at safe points.
#include "machine/cpu.h"

#include "machine/memory.h"

namespace machine {

uint8_t g_mem[kMemorySize];

namespace {
bool g_if = true;
IntHandler g_vectors[256];
InterruptController* g_pic = nullptr;
bool g_delivering = false;

void Unhandled(Regs&) {}
}  // namespace

void Cli() { g_if = false; }
void Sti() {
  g_if = true;
  DeliverInterrupts();
}
bool InterruptsEnabled() { return g_if; }

IntHandler GetIntVec(uint8_t v) { return g_vectors[v] ? g_vectors[v] : &Unhandled; }
void SetIntVec(uint8_t v, IntHandler h) { g_vectors[v] = h; }
bool IntVecSet(uint8_t v) { return g_vectors[v] != nullptr; }

void Intr(uint8_t v, Regs& r) {
  bool saved = g_if;
  g_if = false;
  GetIntVec(v)(r);
  g_if = saved;
}

void AttachInterruptController(InterruptController* pic) { g_pic = pic; }

void DeliverInterrupts() {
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

// Hex words, memory blocks and the range test.
#include "comm/helpers.h"

#include <cstdlib>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace {
size_t g_heap_used = 0;
constexpr size_t kHeapBudget = 640 * 1024;

// Blocks come from DOS's conventional memory, so they are among the door's memory that a
// shell to DOS swaps out and brings back. A machine without DOS (the serial layer's own
// tests) gets them from the C++ heap under the same 640 KB budget.
bool DosPresent() { return machine::IntVecSet(0x21); }

void* HeapAlloc(uint16_t size) {
  if (size == 0) return nullptr;
  if (DosPresent()) {
    machine::Regs r;
    r.ah = 0x48;
    r.bx = uint16_t((uint32_t(size) + 15) / 16);
    machine::Intr(0x21, r);
    if (r.flags & machine::kFlagCarry) return nullptr;
    return &machine::g_mem[machine::Linear(r.ax, 0)];
  }
  if (g_heap_used + size > kHeapBudget) return nullptr;
  void* p = std::calloc(1, size);
  if (p) g_heap_used += size;
  return p;
}
void HeapRelease(void* p, uint16_t size) {
  uint8_t* b = static_cast<uint8_t*>(p);
  if (b >= machine::g_mem && b < machine::g_mem + machine::kMemorySize) {
    machine::Regs r;
    r.ah = 0x49;
    r.es = uint16_t((b - machine::g_mem) >> 4);
    machine::Intr(0x21, r);
    return;
  }
  std::free(p);
  g_heap_used -= size;
}
BlockAllocator g_alloc{HeapAlloc, HeapRelease};
}  // namespace

ShortStr HexWord(uint16_t value) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  ShortStr r;
  r.Append(kHexDigits[value / 4096]);
  r.Append(kHexDigits[(value / 256) % 16]);
  r.Append(kHexDigits[(value / 16) % 16]);
  r.Append(kHexDigits[value % 16]);
  return r;
}

bool AllocBlock(void*& p, uint16_t size) {
  p = g_alloc.alloc(size);
  return p != nullptr;
}

void FreeBlock(void*& p, uint16_t size) {
  if (!p) return;
  g_alloc.release(p, size);
  p = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

void SetBlockAllocator(const BlockAllocator& a) { g_alloc = a; }

void HelpersModuleInit() {}

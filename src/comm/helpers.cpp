// Hex words, memory blocks and the range test.
#include "comm/helpers.h"

#include <cstdlib>

namespace {
size_t g_heap_used = 0;
constexpr size_t kHeapBudget = 640 * 1024;

void* HeapAlloc(uint16_t size) {
  if (size == 0 || g_heap_used + size > kHeapBudget) return nullptr;
  void* p = std::calloc(1, size);
  if (p) g_heap_used += size;
  return p;
}
void HeapRelease(void* p, uint16_t size) {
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

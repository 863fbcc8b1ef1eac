// Small helpers shared by the serial layer and the door core: a four-digit hex word,
// memory blocks that report failure instead of ending the program, a range test.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

ShortStr HexWord(uint16_t value);
// p := a new block of size bytes in conventional memory, or null when memory is short.
bool AllocBlock(void*& p, uint16_t size);
void FreeBlock(void*& p, uint16_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);

// Where AllocBlock gets its memory. The default asks DOS (function 48h) for a block of
// conventional memory, or uses the C++ heap with a 640 KB budget when no DOS is loaded.
struct BlockAllocator {
  void* (*alloc)(uint16_t size);
  void (*release)(void* p, uint16_t size);
};
void SetBlockAllocator(const BlockAllocator& a);

void HelpersModuleInit();

// The DOS memory arena: conventional memory below 640 KB as a chain of memory blocks, each
// behind a one-paragraph header ("M" or "Z", owner, size), with the allocate, release and
// resize services of interrupt 21h and the list of lists that points at the first block.
#pragma once

#include <cstdint>

namespace machine {

// Where things lie in low memory. The list of lists is the DOS kernel's; the word just
// before the address function 52h returns is the first block's header segment.
constexpr uint16_t kDosListSeg = 0x0070;
constexpr uint16_t kDosListOfs = 0x0026;
constexpr uint16_t kArenaFirstMcb = 0x0200;
constexpr uint16_t kArenaEnd = 0xA000;  // first paragraph past conventional memory

// Memory block headers.
constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';
constexpr uint16_t kMcbFree = 0;      // owner of a free block
constexpr uint16_t kMcbSystem = 8;    // owner of DOS's own blocks
// The machine overwrites memory it takes back with this byte, so that anything still
// reading released memory (or a restore that misses a byte) shows.
constexpr uint8_t kFreedFill = 0xF6;

uint8_t McbSig(uint16_t mcb);
uint16_t McbOwner(uint16_t mcb);
uint16_t McbSize(uint16_t mcb);
void McbWrite(uint16_t mcb, uint8_t sig, uint16_t owner, uint16_t size);

// Lays out an empty arena: DOS's own block first, the rest one free block.
void DosArenaReset();
uint16_t DosFirstMcb();
// The owner new blocks get (the running program's header segment).
void DosSetMemoryOwner(uint16_t psp);

// The services, 0 or a DOS error code. seg is the block's first paragraph (its header
// lies one paragraph below). On error 8, largest is the biggest block that could be had.
uint16_t DosAllocate(uint16_t paras, uint16_t& seg, uint16_t& largest);
uint16_t DosRelease(uint16_t seg);
uint16_t DosResize(uint16_t seg, uint16_t paras, uint16_t& largest);
// Largest free block in paragraphs.
uint16_t DosLargestFree();

// Registers 48h, 49h, 4Ah and 52h with interrupt 21h.
void DosRegisterMemoryFunctions();

}  // namespace machine

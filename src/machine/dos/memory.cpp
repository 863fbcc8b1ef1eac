// The memory block chain of conventional memory and its interrupt 21h services.
#include "machine/dos/memory.h"

#include <algorithm>
#include <cstring>

#include "machine/dos/int21.h"
#include "machine/invariant.h"
#include "machine/memory.h"
#include "machine/subsystems.h"

namespace machine {

namespace {

uint16_t g_owner = kMcbSystem;
constexpr uint16_t kDosDataParas = 0x3F;  // DOS's own block at the head of the chain

uint32_t Hdr(uint16_t mcb) { return Linear(mcb, 0); }

// A run at a time, as PokeB would write it byte by byte (wrapping at the end of memory):
// a closed port gives back kilobytes.
void Fill(uint16_t seg, uint32_t paras) {
  uint32_t a = Linear(seg, 0), n = paras * 16;
  while (n > 0) {
    uint32_t at = a % kMemorySize, run = std::min(n, kMemorySize - at);
    std::memset(g_mem + at, kFreedFill, run);
    a += run;
    n -= run;
  }
}

bool Valid(uint16_t mcb) {
  uint8_t s = McbSig(mcb);
  return (s == kMcbMiddle || s == kMcbLast) && mcb < kArenaEnd;
}

uint16_t Next(uint16_t mcb) { return uint16_t(mcb + McbSize(mcb) + 1); }

// Joins a free block with the free blocks right after it, as DOS does while it searches.
void Coalesce(uint16_t mcb) {
  while (McbSig(mcb) == kMcbMiddle) {
    uint16_t n = Next(mcb);
    if (!Valid(n) || McbOwner(n) != kMcbFree) return;
    uint32_t size = uint32_t(McbSize(mcb)) + McbSize(n) + 1;
    McbWrite(mcb, McbSig(n), kMcbFree, uint16_t(size));
    Fill(n, 1);  // the merged header is free memory now
  }
}

// Splits a block so that it keeps paras paragraphs; the rest becomes a free block. Only a
// rest that was in use needs the fill: free memory holds it already, and filling the whole
// arena on every allocation would cost milliseconds at start-up.
void Split(uint16_t mcb, uint16_t paras, bool wasInUse) {
  uint16_t size = McbSize(mcb);
  if (size <= paras) return;
  uint16_t rest = uint16_t(mcb + paras + 1);
  McbWrite(rest, McbSig(mcb), kMcbFree, uint16_t(size - paras - 1));
  McbWrite(mcb, kMcbMiddle, McbOwner(mcb), paras);
  if (wasInUse) Fill(uint16_t(rest + 1), uint16_t(size - paras - 1));
  Coalesce(rest);
}

// The chain from the first block: every header an "M" or the last "Z", and the blocks
// laid end to end up to the end of conventional memory.
bool ChainIntact() {
  uint16_t m = DosFirstMcb();
  for (int blocks = 0; blocks < 0x10000; ++blocks) {
    if (!Valid(m)) return false;
    uint32_t next = uint32_t(m) + McbSize(m) + 1;
    if (McbSig(m) == kMcbLast) return next == kArenaEnd;
    if (next >= kArenaEnd) return false;
    m = uint16_t(next);
  }
  return false;
}

// A program may trash the chain (DOS then answers "arena trashed"); what DOS itself does
// to an intact chain must leave it intact.
class ChainKept {
 public:
  ChainKept() : intact_(ChainIntact()) {}
  ~ChainKept() { VANTOR_INVARIANT(!intact_ || ChainIntact()); }

 private:
  bool intact_;
};

}  // namespace

uint8_t McbSig(uint16_t mcb) { return PeekB(Hdr(mcb)); }
uint16_t McbOwner(uint16_t mcb) { return PeekW(Hdr(mcb) + 1); }
uint16_t McbSize(uint16_t mcb) { return PeekW(Hdr(mcb) + 3); }
void McbWrite(uint16_t mcb, uint8_t sig, uint16_t owner, uint16_t size) {
  uint32_t a = Hdr(mcb);
  PokeB(a, sig);
  PokeW(a + 1, owner);
  PokeW(a + 3, size);
  for (int i = 5; i < 16; ++i) PokeB(a + i, 0);
}

void DosArenaReset() {
  PokeW(Linear(kDosListSeg, kDosListOfs) - 2, kArenaFirstMcb);
  McbWrite(kArenaFirstMcb, kMcbMiddle, kMcbSystem, kDosDataParas);
  uint16_t free = uint16_t(kArenaFirstMcb + kDosDataParas + 1);
  // Memory never given out keeps what it holds (fresh pages are zero and stay untouched
  // until a program uses them); memory taken back is filled, so a stale read shows.
  McbWrite(free, kMcbLast, kMcbFree, uint16_t(kArenaEnd - free - 1));
  g_owner = kMcbSystem;
}

uint16_t DosFirstMcb() { return PeekW(Linear(kDosListSeg, kDosListOfs) - 2); }
void DosSetMemoryOwner(uint16_t psp) { g_owner = psp; }

uint16_t DosAllocate(uint16_t paras, uint16_t& seg, uint16_t& largest) {
  ChainKept kept;
  largest = 0;
  seg = 0;
  for (uint16_t m = DosFirstMcb();; m = Next(m)) {
    if (!Valid(m)) return kDosErrArenaTrashed;
    if (McbOwner(m) == kMcbFree) {
      Coalesce(m);
      if (McbSize(m) >= paras) {
        Split(m, paras, false);
        McbWrite(m, McbSig(m), g_owner, paras);
        seg = uint16_t(m + 1);
        return 0;
      }
      if (McbSize(m) > largest) largest = McbSize(m);
    }
    if (McbSig(m) == kMcbLast) return kDosErrNoMemory;
  }
}

uint16_t DosRelease(uint16_t seg) {
  ChainKept kept;
  uint16_t m = uint16_t(seg - 1);
  if (!Valid(m)) return kDosErrBadBlock;
  McbWrite(m, McbSig(m), kMcbFree, McbSize(m));
  Fill(seg, McbSize(m));
  return 0;
}

uint16_t DosResize(uint16_t seg, uint16_t paras, uint16_t& largest) {
  ChainKept kept;
  uint16_t m = uint16_t(seg - 1);
  largest = 0;
  if (!Valid(m)) return kDosErrBadBlock;
  uint16_t size = McbSize(m);
  if (paras <= size) {
    Split(m, paras, true);
    return 0;
  }
  // Growing: take the free blocks that follow.
  uint32_t room = size;
  uint16_t n = Next(m);
  if (McbSig(m) == kMcbMiddle && Valid(n) && McbOwner(n) == kMcbFree) {
    Coalesce(n);
    room += uint32_t(McbSize(n)) + 1;
  }
  if (room < paras) {
    largest = uint16_t(room);
    return kDosErrNoMemory;
  }
  if (room > size) {
    uint8_t sig = McbSig(n);
    Fill(n, 1);  // the taken header is free memory now, unless the split puts one there
    McbWrite(m, sig, McbOwner(m), uint16_t(room));
  }
  Split(m, paras, false);
  return 0;
}

uint16_t DosLargestFree() {
  uint16_t seg, largest;
  if (DosAllocate(0xFFFF, seg, largest) == 0) return 0xFFFF;  // cannot happen below 1 MB
  return largest;
}

namespace {

void Allocate(Regs& r) {
  uint16_t seg, largest;
  uint16_t e = DosAllocate(r.bx, seg, largest);
  if (e) {
    DosFail(r, e);
    r.bx = largest;
  } else {
    DosOk(r);
    r.ax = seg;
  }
}

void Release(Regs& r) {
  uint16_t e = DosRelease(r.es);
  if (e) DosFail(r, e);
  else DosOk(r);
}

void Resize(Regs& r) {
  uint16_t largest;
  uint16_t e = DosResize(r.es, r.bx, largest);
  if (e) {
    DosFail(r, e);
    r.bx = largest;
  } else {
    DosOk(r);
  }
}

void ListOfLists(Regs& r) {
  r.es = kDosListSeg;
  r.bx = kDosListOfs;
  DosOk(r);
}

}  // namespace

void DosRegisterMemoryFunctions() {
  DosRegisterFunction(0x48, Allocate);
  DosRegisterFunction(0x49, Release);
  DosRegisterFunction(0x4A, Resize);
  DosRegisterFunction(0x52, ListOfLists);
}

void DosMemoryInit() {
  DosRegisterMemoryFunctions();
}

}  // namespace machine

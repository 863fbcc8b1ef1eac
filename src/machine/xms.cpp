// The extended memory driver: blocks kept outside the first megabyte, moved to and from
// conventional memory (handle 0, a segment:offset address) or between blocks.
#include "machine/xms.h"

#include <cstring>
#include <vector>

#include "machine/memory.h"

namespace machine {

namespace {

// Emulates an extended memory driver whose blocks are host vectors in a table indexed by handle. A
// program gets the entry point from Int2F, then calls XmsCall, which allocates, frees or moves
// blocks and answers in AX, BX, DX and BL. XmsInit has to run first, since a total of 0 KB keeps
// both paths silent. Free space is just a running KB count.
constexpr int kMaxHandles = 32;
struct XmsBlock {
  // Kept apart from data because a 0 KB allocation succeeds and holds its handle with an empty
  // vector.
  bool used = false;
  std::vector<uint8_t> data;
};
XmsBlock g_blocks[kMaxHandles];
uint32_t g_total_kb = 0;
uint32_t g_free_kb = 0;
IntHandler g_prev2f = nullptr;

void Int2F(Regs& r) {
  if (g_total_kb > 0 && r.ax == 0x4300) {
    r.al = 0x80;
  } else if (g_total_kb > 0 && r.ax == 0x4310) {
    r.es = kXmsEntrySeg;
    r.bx = kXmsEntryOfs;
  } else if (g_prev2f) {
    g_prev2f(r);
  }
}

void Fail(Regs& r, uint8_t code) {
  r.ax = 0;
  r.bl = code;
}

// One end of a move: a block and offset, or conventional memory when the handle is 0.
bool Locate(uint16_t handle, uint32_t offset, uint32_t length, uint8_t* &p) {
  if (handle == 0) {
    uint32_t a = Linear(uint16_t(offset >> 16), uint16_t(offset));
    if (a + length > kMemorySize) return false;
    p = &g_mem[a];
    return true;
  }
  if (handle >= kMaxHandles || !g_blocks[handle].used) return false;
  std::vector<uint8_t>& d = g_blocks[handle].data;
  // Comparing with the space left avoids overflow in offset + length: in a 1024-byte block, offset
  // 1000 allows length 24 but not 26.
  if (offset > d.size() || length > d.size() - offset) return false;
  p = d.data() + offset;
  return true;
}

void Move(Regs& r) {
  uint32_t m = Linear(r.ds, r.si);
  uint32_t length = PeekD(m);
  uint16_t sh = PeekW(m + 4), dh = PeekW(m + 10);
  uint32_t so = PeekD(m + 6), dof = PeekD(m + 12);
  if (length & 1) return Fail(r, kXmsBadLength);
  // Handles are checked before Locate because it returns the same false for a bad handle and a bad
  // range, which need different error codes.
  if (sh >= kMaxHandles || (sh && !g_blocks[sh].used)) return Fail(r, kXmsBadSourceHandle);
  if (dh >= kMaxHandles || (dh && !g_blocks[dh].used)) return Fail(r, kXmsBadDestHandle);
  uint8_t *src = nullptr, *dst = nullptr;
  if (!Locate(sh, so, length, src)) return Fail(r, kXmsBadSourceOffset);
  if (!Locate(dh, dof, length, dst)) return Fail(r, kXmsBadDestOffset);
  std::memmove(dst, src, length);
  r.ax = 1;
}

}  // namespace

void XmsInit(uint32_t kb) {
  for (XmsBlock& b : g_blocks) b = XmsBlock{};
  g_total_kb = g_free_kb = kb;
  IntHandler cur = GetIntVec(0x2F);
  // On a repeated call Int2F may already be installed; saving it as g_prev2f would make it call
  // itself forever.
  if (cur != &Int2F) {
    g_prev2f = cur;
    SetIntVec(0x2F, Int2F);
  }
}

void XmsCall(uint16_t seg, uint16_t ofs, Regs& r) {
  if (g_total_kb == 0 || seg != kXmsEntrySeg || ofs != kXmsEntryOfs) return;  // nothing there
  switch (r.ah) {
    case 0x00:  // version 2.0, no HMA offered
      r.ax = 0x0200;
      r.bx = 0x0100;
      r.dx = 0;
      return;
    case 0x08: {  // largest free block and total free, in KB
      // Free space never fragments, so both answers are the same figure, capped at 65535 to fit 16
      // bits.
      uint32_t f = g_free_kb > 0xFFFF ? 0xFFFF : g_free_kb;
      r.ax = uint16_t(f);
      r.dx = uint16_t(f);
      if (f == 0) r.bl = kXmsOutOfMemory;
      return;
    }
    case 0x09:
      if (r.dx > g_free_kb) return Fail(r, kXmsOutOfMemory);
      // Slot 0 is skipped because handle 0 means conventional memory, which leaves 31 usable
      // handles.
      for (int i = 1; i < kMaxHandles; ++i) {
        if (g_blocks[i].used) continue;
        g_blocks[i].used = true;
        g_blocks[i].data.assign(size_t(r.dx) * 1024, 0);
        g_free_kb -= r.dx;
        r.ax = 1;
        r.dx = uint16_t(i);
        return;
      }
      return Fail(r, kXmsNoHandles);
    case 0x0A:
      if (r.dx == 0 || r.dx >= kMaxHandles || !g_blocks[r.dx].used) return Fail(r, kXmsBadHandle);
      g_free_kb += uint32_t(g_blocks[r.dx].data.size() / 1024);
      g_blocks[r.dx] = XmsBlock{};
      r.ax = 1;
      return;
    case 0x0B:
      return Move(r);
    default:
      return Fail(r, kXmsNotImplemented);
  }
}

uint32_t XmsFreeKb() { return g_free_kb; }
int XmsOpenHandles() {
  int n = 0;
  for (const XmsBlock& b : g_blocks) n += b.used;
  return n;
}

}  // namespace machine

// The expanded memory manager: handles own logical pages kept outside the first
// megabyte; mapping copies a page into the frame and writes the frame back when the
// mapping changes, so the frame behaves as paged memory does.
#include "machine/ems.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/settings.h"
#include "machine/memory.h"
#include "machine/subsystems.h"
#include "machine/xms.h"

namespace machine {

namespace {

constexpr int kMaxHandles = 255;
constexpr int kPhysicalPages = 4;
constexpr uint32_t kDefaultEmsKb = 4096;
constexpr uint32_t kDefaultXmsKb = 16384;
constexpr char kDeviceName[] = "EMMXXXX0";

struct EmsHandle {
  bool used = false;
  std::vector<std::vector<uint8_t>> pages;
};

uint16_t g_total_pages = 0;
uint16_t g_free_pages = 0;
EmsHandle g_handles[kMaxHandles];
struct Mapping {
  int handle = -1;
  uint16_t page = 0;
} g_map[kPhysicalPages];

uint32_t Frame(int phys) { return Linear(kEmsFrameSeg, 0) + uint32_t(phys) * kEmsPageBytes; }

void WriteBack(int phys) {
  Mapping& m = g_map[phys];
  if (m.handle < 0) return;
  std::memcpy(g_handles[m.handle].pages[m.page].data(), &g_mem[Frame(phys)], kEmsPageBytes);
  m.handle = -1;
}

void MapPage(Regs& r) {
  int phys = r.al;
  if (r.dx >= kMaxHandles || !g_handles[r.dx].used) {
    r.ah = kEmsBadHandle;
    return;
  }
  if (phys >= kPhysicalPages) {
    r.ah = kEmsBadPhysical;
    return;
  }
  EmsHandle& h = g_handles[r.dx];
  if (r.bx != 0xFFFF && r.bx >= h.pages.size()) {
    r.ah = kEmsBadLogical;
    return;
  }
  WriteBack(phys);
  if (r.bx != 0xFFFF) {
    std::memcpy(&g_mem[Frame(phys)], h.pages[r.bx].data(), kEmsPageBytes);
    g_map[phys] = Mapping{r.dx, r.bx};
  }
  r.ah = kEmsOk;
}

void Allocate(Regs& r) {
  if (r.bx == 0) {
    r.ah = kEmsZeroPages;
    return;
  }
  if (r.bx > g_total_pages) {
    r.ah = kEmsTooFewTotal;
    return;
  }
  if (r.bx > g_free_pages) {
    r.ah = kEmsTooFewFree;
    return;
  }
  for (int i = 1; i < kMaxHandles; ++i) {  // handle 0 is the operating system's
    if (g_handles[i].used) continue;
    g_handles[i].used = true;
    g_handles[i].pages.assign(r.bx, std::vector<uint8_t>(kEmsPageBytes, 0));
    g_free_pages = uint16_t(g_free_pages - r.bx);
    r.dx = uint16_t(i);
    r.ah = kEmsOk;
    return;
  }
  r.ah = kEmsNoHandles;
}

void Release(Regs& r) {
  if (r.dx == 0 || r.dx >= kMaxHandles || !g_handles[r.dx].used) {
    r.ah = kEmsBadHandle;
    return;
  }
  for (Mapping& m : g_map)
    if (m.handle == r.dx) m.handle = -1;
  g_free_pages = uint16_t(g_free_pages + g_handles[r.dx].pages.size());
  g_handles[r.dx] = EmsHandle{};
  r.ah = kEmsOk;
}

void Int67(Regs& r) {
  switch (r.ah) {
    case 0x40:  // status
      r.ah = kEmsOk;
      break;
    case 0x41:  // page frame segment
      r.bx = kEmsFrameSeg;
      r.ah = kEmsOk;
      break;
    case 0x42:  // unallocated and total pages
      r.bx = g_free_pages;
      r.dx = g_total_pages;
      r.ah = kEmsOk;
      break;
    case 0x43:
      Allocate(r);
      break;
    case 0x44:
      MapPage(r);
      break;
    case 0x45:
      Release(r);
      break;
    case 0x46:  // version 4.0
      r.al = 0x40;
      r.ah = kEmsOk;
      break;
    case 0x4B:  // handles in use
      r.bx = uint16_t(EmsOpenHandles());
      r.ah = kEmsOk;
      break;
    default:
      r.ah = kEmsBadFunction;
  }
}

// Kilobytes from a VANTOR_ setting: unset (or refused) means the default.
uint32_t KbSetting(const char* name, uint32_t def) {
  std::string v = GetSetting(name);
  return v.empty() ? def : uint32_t(std::stoul(v));
}

}  // namespace

void EmsInit(uint32_t kb) {
  for (EmsHandle& h : g_handles) h = EmsHandle{};
  for (Mapping& m : g_map) m.handle = -1;
  g_total_pages = g_free_pages = uint16_t(kb / 16);
  uint32_t dev = Linear(kEmsDeviceSeg, 0);
  for (int i = 0; i < 18; ++i) PokeB(dev + i, 0);
  uint32_t vec = uint32_t(kIntEms) * 4;
  if (kb == 0) {
    PokeD(vec, 0);
    SetIntVec(kIntEms, nullptr);
    return;
  }
  for (int i = 0; i < 8; ++i) PokeB(dev + 10 + i, uint8_t(kDeviceName[i]));
  PokeW(vec, 0x0012);  // the handler's offset, past the header
  PokeW(vec + 2, kEmsDeviceSeg);
  SetIntVec(kIntEms, Int67);
  g_handles[0].used = true;  // the operating system's handle, with no pages
}

uint16_t EmsFreePages() { return g_free_pages; }
int EmsOpenHandles() {
  int n = 0;
  for (const EmsHandle& h : g_handles) n += h.used;
  return n;
}

void ExpandedMemoryInit() {
  EmsInit(KbSetting("VANTOR_EMS", kDefaultEmsKb));
  XmsInit(KbSetting("VANTOR_XMS", kDefaultXmsKb));
}

}  // namespace machine

// The swap-and-exec engine's front half: what to run, the mode and medium, the memory
// survey and the writing of the door's memory image to EMS, XMS or a swap file.
#include "shell/swap.h"

#include <cstring>

#include "machine/cpu.h"
#include "machine/dos/files.h"
#include "machine/dos/memory.h"
#include "machine/dos/process.h"
#include "machine/ems.h"
#include "machine/idle.h"
#include "machine/xms.h"
#include "shell/command.h"
#include "shell/dos_call.h"
#include "shell/env.h"
#include "shell/swap_internal.h"

using namespace shell_dos;

namespace swap {

// Shared state of one run: Survey and the Prepare functions fill it, MediumStream and
// ReleaseMedium act on it, and ResidentRun copies its bytes into the resident area and reloads
// them from there before restoring.
SwapControl g_control;

namespace {

// Marks that no file is open, so ReleaseMedium skips the close.
constexpr uint16_t kNoHandle = 0xFFFF;
constexpr uint16_t kEngineCodePara = 0x200;  // where the engine's code lies in the block
constexpr size_t kMaxChildEnv = 0x7FF0;

uint16_t Psp() { return machine::CurrentPsp(); }

bool McbValid(uint16_t mcb) {
  uint8_t s = machine::McbSig(mcb);
  return (s == machine::kMcbMiddle || s == machine::kMcbLast) && mcb < machine::kArenaEnd;
}
// A header takes one paragraph and its size does not include it: header 1000h with size 20h leads
// to 1021h.
uint16_t NextMcb(uint16_t mcb) { return uint16_t(mcb + machine::McbSize(mcb) + 1); }

// The first block of DOS's chain, from the list of lists; the own block when the word
// there does not lead to a block header.
uint16_t ChainStart(uint16_t own) {
  machine::Regs r;
  r.ah = 0x52;
  Dos(r);
  // DOS keeps the segment of its first memory block in the word just before the list of lists,
  // which function 52h returns in ES:BX.
  uint16_t first = machine::PeekW(machine::Linear(r.es, r.bx) - 2);
  return machine::McbSig(first) == machine::kMcbMiddle ? first : own;
}

// Whether mcb is a further block of the door that gets swapped.
bool IsExtra(uint16_t mcb) {
  return machine::McbOwner(mcb) == Psp() && mcb != g_control.W(kCtlProgramBlock) &&
         mcb != g_control.W(kCtlKeptBlock);
}

// The first further block after the one at from (or at from itself when atFrom), 0 when
// the chain ends first.
uint16_t FindExtra(uint16_t from, bool atFrom) {
  uint16_t m = from;
  if (!atFrom) {
    // The last block of the chain has no successor to step to.
    if (machine::McbSig(m) != machine::kMcbMiddle) return 0;
    m = NextMcb(m);
  }
  for (;;) {
    if (!McbValid(m)) return 0;
    if (IsExtra(m)) return m;
    if (machine::McbSig(m) == machine::kMcbLast) return 0;
    m = NextMcb(m);
  }
}

// Surveys the door's blocks into the control record; the image size in paragraphs.
uint32_t Survey(uint16_t method) {
  // A block's header lies one paragraph below its data, hence the 1 taken off the PSP and
  // environment segments.
  uint16_t own = uint16_t(Psp() - 1);
  uint16_t env = uint16_t(machine::PeekW(machine::Linear(Psp(), machine::kPspEnvSeg)) - 1);
  g_control.SetW(kCtlProgramBlock, own);
  g_control.SetW(kCtlEnvBlock, env);
  g_control.SetW(kCtlKeptBlock, (method & kKeepEnvBlock) ? env : 0);
  // The first kResidentParas paragraphs stay in memory and are not part of the image; SwapAndExec
  // takes the same amount off own.paras.
  uint32_t total = uint32_t(machine::McbSize(own)) - kResidentParas;
  uint16_t extras = 0, first = 0;
  for (uint16_t m = ChainStart(own); McbValid(m); m = NextMcb(m)) {
    if (IsExtra(m)) {
      if (!first) first = m;
      ++extras;
      // One extra paragraph is for the block's header, which is saved with it, and one is counted
      // for the descriptor written ahead of it.
      total += uint32_t(machine::McbSize(m)) + 2;
    }
    if (machine::McbSig(m) == machine::kMcbLast) break;
  }
  g_control.SetW(kCtlExtraBlocks, extras);
  g_control.SetW(kCtlNextBlock, first);
  return total;
}

// An EMS driver is a DOS character device, and the interrupt 67h vector points into its segment;
// the device name stands at offset 10 of the driver header.
bool EmsPresent() {
  uint32_t vec = uint32_t(0x67) * 4;
  uint32_t dev = machine::Linear(machine::PeekW(vec + 2), 10);
  static const char kName[] = "EMMXXXX0";
  for (int i = 0; i < 8; ++i)
    if (machine::PeekB(dev + uint32_t(i)) != uint8_t(kName[i])) return false;
  return machine::IntVecSet(0x67);
}

// Checks status, then version (BCD, at least 3.0), then page frame, and allocates last, so a
// failure on the way leaves no handle to free.
bool PrepareEms(uint32_t total) {
  if (!EmsPresent()) return false;
  machine::Regs r;
  r.ah = 0x40;
  machine::Intr(0x67, r);
  if (r.ah != 0) return false;
  r = machine::Regs();
  r.ah = 0x46;
  machine::Intr(0x67, r);
  if (r.ah != 0 || r.al < 0x30) return false;
  r = machine::Regs();
  r.ah = 0x41;
  machine::Intr(0x67, r);
  if (r.ah != 0) return false;
  g_control.SetW(kCtlEmsFrame, r.bx);
  r = machine::Regs();
  r.ah = 0x43;
  // An EMS page is 16 KB or 1024 paragraphs, rounded up: 1025 paragraphs need 2 pages.
  r.bx = uint16_t((total + 1023) / 1024);
  machine::Intr(0x67, r);
  if (r.ah != 0) return false;
  g_control.SetW(kCtlHandle, r.dx);
  return true;
}

bool PrepareXms(uint32_t total) {
  machine::Regs r;
  r.ax = 0x4300;
  // Without a handler for the multiplex interrupt there is nothing to ask, so the check comes
  // before the call.
  if (!machine::GetIntVec(0x2F)) return false;
  machine::Intr(0x2F, r);
  if (r.al != 0x80) return false;
  r = machine::Regs();
  r.ax = 0x4310;
  machine::Intr(0x2F, r);
  uint16_t seg = r.es, ofs = r.bx;
  r = machine::Regs();
  r.ah = 0x09;
  // XMS allocates in kilobytes of 64 paragraphs, rounded up: 65 paragraphs need 2 KB.
  r.dx = uint16_t((total + 63) / 64);
  machine::XmsCall(seg, ofs, r);
  if (r.ax != 1) return false;
  g_control.SetW(kCtlXmsEntry, ofs);
  g_control.SetW(kCtlXmsEntry + 2, seg);
  g_control.SetW(kCtlHandle, r.dx);
  return true;
}

bool DeleteFile(uint16_t seg, uint16_t ofs) {
  machine::Regs r;
  r.ah = 0x41;
  r.ds = seg;
  r.dx = ofs;
  return Dos(r);
}

bool CloseHandle(uint16_t h) {
  machine::Regs r;
  r.ah = 0x3E;
  r.bx = h;
  return Dos(r);
}

// Moves the file pointer; the 32-bit offset travels in CX:DX and the resulting position comes back
// in DX:AX.
bool Seek(uint16_t h, uint8_t origin, uint32_t offset, uint32_t& pos) {
  machine::Regs r;
  r.ah = 0x42;
  r.al = origin;
  r.bx = h;
  r.cx = uint16_t(offset >> 16);
  r.dx = uint16_t(offset);
  if (!Dos(r)) return false;
  pos = (uint32_t(r.dx) << 16) | r.ax;
  return true;
}

bool CreateSwapFile(uint8_t function, const ShortStr& path, uint16_t method, machine::Regs& r) {
  PutZ(ScratchSeg(), kPathA, path.View(), kSwapNameSize - 1);
  r = machine::Regs();
  r.ah = function;
  r.cx = (method & kHiddenSwapFile) ? 0x02 : 0x00;
  r.ds = ScratchSeg();
  r.dx = kPathA;
  return Dos(r);
}

bool PrepareFile(uint16_t method, const ShortStr& path, uint32_t total) {
  machine::Regs r;
  bool ok;
  if ((method & kUniqueSwapFile) && !path.Empty() && path[path.Length() - 1] != '\\') {
    // A name of our own, made new; when it is taken, DOS picks one in the directory.
    ok = CreateSwapFile(0x5B, path, method, r);
    if (!ok && r.ax == machine::kDosErrFileExists) {
      int cut = path.Length();
      while (cut > 0 && path[cut - 1] != '\\') --cut;
      ok = CreateSwapFile(0x5A, path.Sub(0, cut), method, r);
    }
  } else {
    ok = CreateSwapFile((method & kUniqueSwapFile) ? 0x5A : 0x3C, path, method, r);
  }
  if (!ok) return false;
  uint16_t h = r.ax;
  g_control.SetW(kCtlHandle, h);
  g_control.SetSwapName(GetZ(ScratchSeg(), kPathA, kSwapNameSize - 1));
  bool reserve = !(method & kNoPrealloc);
  if (reserve && (method & kNoNetPrealloc)) {
    r = machine::Regs();
    r.ax = 0x440A;
    r.bx = h;
    if (Dos(r) && (r.dx & 0x8000)) reserve = false;
  }
  if (reserve) {
    uint32_t last = total * 16 - 1, pos = 0;
    bool ok = Seek(h, 0, last, pos) && pos == last;
    if (ok) {
      machine::PokeB(machine::Linear(ScratchSeg(), kData), 0);
      r = machine::Regs();
      r.ah = 0x40;
      r.bx = h;
      r.cx = 1;
      r.ds = ScratchSeg();
      r.dx = kData;
      ok = Dos(r) && r.ax == 1;
    }
    ok = ok && Seek(h, 0, 0, pos);
    if (!ok) {
      CloseHandle(h);
      DeleteFile(ScratchSeg(), kPathA);
      g_control.SetW(kCtlHandle, kNoHandle);
      return false;
    }
  }
  return true;
}

}  // namespace

ShortStr SwapControl::SwapName() const {
  ShortStr s;
  for (int i = 0; i < kSwapNameSize && bytes[kCtlSwapName + i]; ++i)
    s.Append(char(bytes[kCtlSwapName + i]));
  return s;
}

// Clears the field first and copies at most kSwapNameSize - 1 characters, so the name in the
// record ends in a zero and can be handed to DOS as it is.
void SwapControl::SetSwapName(const ShortStr& name) {
  std::memset(bytes + kCtlSwapName, 0, kSwapNameSize);
  for (int i = 0; i < name.Length() && i < kSwapNameSize - 1; ++i)
    bytes[kCtlSwapName + i] = uint8_t(name[i]);
}

// Writes the descriptor at linear address a in the form Load reads; the bytes from 10 up are
// zeroed so no old memory contents reach the medium.
void BlockDesc::Store(uint32_t a) const {
  machine::PokeW(a + kDescHeader, header);
  machine::PokeW(a + kDescSize, size);
  machine::PokeW(a + kDescOffset, offset);
  machine::PokeW(a + kDescParas, paras);
  machine::PokeW(a + kDescRemaining, remaining);
  for (uint32_t i = 10; i < kBlockDescSize; ++i) machine::PokeB(a + i, 0);
}

BlockDesc BlockDesc::Load(uint32_t a) {
  BlockDesc d;
  d.header = machine::PeekW(a + kDescHeader);
  d.size = machine::PeekW(a + kDescSize);
  d.offset = machine::PeekW(a + kDescOffset);
  d.paras = machine::PeekW(a + kDescParas);
  d.remaining = machine::PeekW(a + kDescRemaining);
  return d;
}

uint16_t EngineCodeSegment() { return uint16_t(Psp() + kEngineCodePara); }

ShortStr OwnSwapFileName() {
  static const char kHex[] = "0123456789ABCDEF";
  uint32_t id = machine::HostProcessId();
  ShortStr name("VS");
  for (int shift = 20; shift >= 0; shift -= 4) name.Append(kHex[(id >> shift) & 0xF]);
  return name + ".SWP";
}

uint32_t SwapFileOwner(const ShortStr& name) {
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  static const char kShape[] = "VS######.SWP";
  if (name.Length() != 12) return 0;
  uint32_t id = 0;
  for (int i = 0; i < 12; ++i) {
    char c = up(name[i]);
    if (kShape[i] != '#') {
      if (c != kShape[i]) return 0;
    } else if (c >= '0' && c <= '9') {
      id = id * 16 + uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      id = id * 16 + uint32_t(c - 'A' + 10);
    } else {
      return 0;
    }
  }
  return id;
}

// Looks for a free name by counting up from the last character: SWP becomes SWQ and so on to SWZ,
// then the next position to the left moves and SXZ follows. The dot is stepped over. The search
// gives up after 4096 tries.
ShortStr Dos2SwapName(const ShortStr& dir, bool (*exists)(const ShortStr&)) {
  ShortStr name = (dir + "VANTOR.SWP").Sub(0, kSwapNameSize);
  int pos = name.Length() - 1;
  int guard = 0;
  while (exists(name) && pos >= 0 && guard++ < 4096) {
    if (uint8_t(name[pos]) >= 'Z') {
      --pos;
      if (name[pos] == '.') --pos;
      if (pos < 0) break;
    }
    name.Set(pos, char(name[pos] + 1));
  }
  return name;
}

void ReleaseMedium() {
  machine::Regs r;
  switch (g_control.Medium()) {
    case kMediumEms:
      r.ah = 0x45;
      r.dx = g_control.W(kCtlHandle);
      machine::Intr(0x67, r);
      break;
    case kMediumXms:
      r.ah = 0x0A;
      r.dx = g_control.W(kCtlHandle);
      machine::XmsCall(g_control.W(kCtlXmsEntry + 2), g_control.W(kCtlXmsEntry), r);
      break;
    case kMediumFile: {
      // The resident copy of the control record is a safe place for the name at any stage.
      uint16_t at = uint16_t(kResControl + kCtlSwapName);
      PutZ(Psp(), at, g_control.SwapName().View(), kSwapNameSize - 1);
      // Removed while the handle still holds it, so no other door's sweep finds it free.
      DeleteFile(Psp(), at);
      if (g_control.W(kCtlHandle) != kNoHandle) CloseHandle(g_control.W(kCtlHandle));
      break;
    }
    default:
      break;
  }
  g_control.SetW(kCtlHandle, kNoHandle);
  g_control.SetMedium(kMediumNone);
}

bool MediumStream::Begin(bool restoring) {
  pos_ = 0;
  mapped_ = -1;
  if (g_control.Medium() != kMediumFile || !restoring) return true;
  // The handle the image was written through is still open (it marks the file in use).
  uint32_t pos = 0;
  if (g_control.W(kCtlHandle) != kNoHandle) return Seek(g_control.W(kCtlHandle), 0, 0, pos);
  uint16_t at = uint16_t(kResControl + kCtlSwapName);
  machine::Regs r;
  r.ax = 0x3D00;
  r.ds = Psp();
  r.dx = at;
  if (!Dos(r)) return false;
  g_control.SetW(kCtlHandle, r.ax);
  return true;
}

// Moves bytes between memory and the medium in pieces the medium can take. pos_ runs on across
// calls, so an image has to be read back in the order and with the lengths it was written.
bool MediumStream::Transfer(uint32_t linear, uint32_t bytes, bool toMedium) {
  while (bytes > 0) {
    uint32_t n = bytes;
    machine::Regs r;
    switch (g_control.Medium()) {
      case kMediumEms: {
        int page = int(pos_ / machine::kEmsPageBytes);
        uint32_t in = pos_ % machine::kEmsPageBytes;
        // A piece stops at the page boundary: with 16 KB pages, 1000 bytes at position 16000 go as
        // 384 and then 616.
        if (n > machine::kEmsPageBytes - in) n = machine::kEmsPageBytes - in;
        // Logical pages go through physical page 0 of the frame, and a new mapping is made just
        // when the page changes.
        if (page != mapped_) {
          r.ah = 0x44;
          r.al = 0;
          r.bx = uint16_t(page);
          r.dx = g_control.W(kCtlHandle);
          machine::Intr(0x67, r);
          if (r.ah != 0) return false;
          mapped_ = page;
        }
        uint32_t frame = machine::Linear(g_control.W(kCtlEmsFrame), 0) + in;
        for (uint32_t i = 0; i < n; ++i) {
          if (toMedium) machine::PokeB(frame + i, machine::PeekB(linear + i));
          else machine::PokeB(linear + i, machine::PeekB(frame + i));
        }
        break;
      }
      case kMediumXms: {
        uint32_t m = machine::Linear(Psp(), kResXmsMove);
        // In an XMS move, handle 0 means conventional memory and its offset field holds a
        // segment:offset pointer, here 12345h as 1234h:0005h. The other side holds a plain offset
        // into the allocated block.
        uint32_t far = (uint32_t(linear >> 4) << 16) | (linear & 0xF);
        if (n > 0x8000) n = 0x8000;
        machine::PokeD(m, n);
        machine::PokeW(m + 4, toMedium ? 0 : g_control.W(kCtlHandle));
        machine::PokeD(m + 6, toMedium ? far : pos_);
        machine::PokeW(m + 10, toMedium ? g_control.W(kCtlHandle) : 0);
        machine::PokeD(m + 12, toMedium ? pos_ : far);
        r.ah = 0x0B;
        r.ds = Psp();
        r.si = kResXmsMove;
        machine::XmsCall(g_control.W(kCtlXmsEntry + 2), g_control.W(kCtlXmsEntry), r);
        if (r.ax != 1) return false;
        break;
      }
      case kMediumFile: {
        // DOS takes the byte count in the 16-bit CX, so a large block goes in several calls.
        if (n > uint32_t(kFilePieceParas) * 16) n = uint32_t(kFilePieceParas) * 16;
        r.ah = toMedium ? 0x40 : 0x3F;
        r.bx = g_control.W(kCtlHandle);
        r.cx = uint16_t(n);
        // Splitting the address this way keeps the offset between 0 and 15, leaving nearly the
        // whole segment for the piece.
        r.ds = uint16_t(linear >> 4);
        r.dx = uint16_t(linear & 0xF);
        // On a full disk DOS writes fewer bytes without setting carry, so a short count is a
        // failure too.
        if (!Dos(r) || r.ax != n) return false;
        break;
      }
      default:
        return false;
    }
    linear += n;
    pos_ += n;
    bytes -= n;
  }
  return true;
}

bool MediumStream::Write(uint32_t linear, uint32_t bytes) { return Transfer(linear, bytes, true); }
bool MediumStream::Read(uint32_t linear, uint32_t bytes) { return Transfer(linear, bytes, false); }

bool MediumStream::End(bool restoring) {
  machine::Regs r;
  switch (g_control.Medium()) {
    case kMediumEms:
      if (restoring) return true;  // the handle goes with ReleaseMedium
      r.ah = 0x44;
      r.al = 0;
      r.bx = 0xFFFF;
      r.dx = g_control.W(kCtlHandle);
      machine::Intr(0x67, r);
      return true;
    case kMediumFile:
      // The handle stays open for as long as the file exists: its sharing markers (the DOS
      // service's open-file-description locks) tell every other door the file is in use,
      // whatever process ids their namespaces give. It goes with ReleaseMedium.
      return true;
    default:
      return true;
  }
}

// Surveys memory and reserves room on the first medium that is allowed and has it. Returns that
// medium's value, -1 when none serves, or -2 when the engine's code does not lie above the
// resident area. A previous record is discarded, so its medium must have been released before.
int SwapPrepare(uint16_t method, const ShortStr& path) {
  g_control = SwapControl();
  g_control.SetW(kCtlHandle, kNoHandle);
  if (EngineCodeSegment() <= uint16_t(Psp() + kResidentParas)) return -2;
  uint32_t total = Survey(method);
  const uint8_t emsFirst[3] = {kMediumEms, kMediumXms, kMediumFile};
  const uint8_t xmsFirst[3] = {kMediumXms, kMediumEms, kMediumFile};
  const uint8_t* order = (method & kXmsFirst) ? xmsFirst : emsFirst;
  for (int k = 0; k < 3; ++k) {
    uint8_t m = order[k];
    // The medium values double as the bits of method that allow them.
    if (!(method & m)) continue;
    bool ok = m == kMediumEms   ? PrepareEms(total)
              : m == kMediumXms ? PrepareXms(total)
                                : PrepareFile(method, path, total);
    if (ok) {
      // Set after success, so a medium that could not be prepared is not released later.
      g_control.SetMedium(m);
      return m;
    }
  }
  return -1;
}

// Writes the door's image when mode is above 0 and hands over to ResidentRun, which runs the child
// and brings the door back. A swap needs a successful SwapPrepare first; the other modes write no
// image. Errors found here come back as 0x102 or 0x5xx.
uint16_t SwapAndExec(int mode, const ShortStr& program, const ShortStr& params,
                     uint16_t envSize, uint16_t envSeg, const ShortStr& inName,
                     const ShortStr& outName, const ShortStr& errName) {
  if (EngineCodeSegment() <= uint16_t(Psp() + kResidentParas)) return 0x102;
  uint8_t medium = g_control.Medium();
  if (mode > 0 && medium != kMediumEms && medium != kMediumXms && medium != kMediumFile)
    return 0x500;
  uint8_t saved[kSavedAreaSize];
  uint32_t psp = machine::Linear(Psp(), 0);
  // Taken before the loop below, which already uses the resident area as a buffer for descriptors;
  // ResidentRun puts these bytes back.
  for (uint16_t i = 0; i < kSavedAreaSize; ++i) saved[i] = machine::PeekB(psp + kSavedAreaStart + i);

  uint16_t ownHdr = uint16_t(Psp() - 1);
  BlockDesc own;
  if (mode == kModeChain) {
    g_control = SwapControl();
    g_control.SetW(kCtlHandle, kNoHandle);
    // Chaining saves nothing, but ResidentRun needs the surveyed headers to know what to free.
    // Without a new environment the door's own one is kept for the child to inherit.
    Survey(envSeg ? 0 : kKeepEnvBlock);
    g_control.SetMedium(kMediumChain);
  }
  own.header = ownHdr;
  own.size = machine::McbSize(ownHdr);
  own.offset = kOwnDataOffset;
  own.paras = uint16_t(own.size - kResidentParas);
  own.remaining = g_control.W(kCtlExtraBlocks);

  if (mode > 0) {
    MediumStream out;
    out.Begin(false);
    BlockDesc cur = own;
    uint16_t prev = 0;
    uint32_t descAt = machine::Linear(Psp(), kResBlockDesc);
    // Each pass writes one block and then the descriptor of the next, so the reader knows where a
    // block belongs before its data arrives. Two further blocks give: own, descriptor 1, block 1,
    // descriptor 2, block 2, with remaining counting 2, 1, 0.
    for (;;) {
      BlockDesc next;
      if (cur.remaining > 0) {
        // The first further block is looked for at the surveyed header itself, later ones behind
        // the block found last.
        uint16_t m = prev ? FindExtra(prev, false) : FindExtra(g_control.W(kCtlNextBlock), true);
        // The chain holds fewer further blocks than Survey counted, so the image cannot be
        // completed.
        if (!m) {
          ReleaseMedium();
          return 0x501;
        }
        next.header = m;
        next.size = machine::McbSize(m);
        next.offset = 0;
        // Offset 0 and one more paragraph take the block's header into the image together with its
        // data.
        next.paras = uint16_t(next.size + 1);
        next.remaining = uint16_t(cur.remaining - 1);
        prev = m;
      }
      bool ok = out.Write(machine::Linear(cur.header, 0) + cur.offset, uint32_t(cur.paras) * 16);
      if (ok && cur.remaining > 0) {
        next.Store(descAt);
        ok = out.Write(descAt, kBlockDescSize);
      }
      if (!ok) {
        ReleaseMedium();
        return 0x502;
      }
      if (cur.remaining == 0) break;
      cur = next;
    }
    // Closing can still report a write error, and the door's memory has not been released yet, so
    // the run can be called off here.
    if (!out.End(false)) {
      ReleaseMedium();
      return 0x502;
    }
  }
  return ResidentRun(mode, program, params, envSize, envSeg, inName, outName, errName, own,
                     saved);
}

}  // namespace swap

using namespace swap;

uint16_t ExecSwapped(const ShortStr& program, const ShortStr& params, uint16_t method,
                     uint16_t needed, bool useEnvCopy) {
  // What waits for the first rest is done before the door's memory is swapped out: the
  // sweep before this door's own swap file exists, the watch point before a child runs.
  machine::RunDeferred();
  FindComspec();
  ShortStr prog = program;
  ShortStr tail = params;
  int kind = FindCommand(prog);
  if (kind <= 0) return uint16_t(0x200 - kind);
  if (kind == 2 || kind == 3) {
    if (Comspec.Empty()) return 0x207;
    tail = kind == 2 ? ComspecArgs + "/c " + prog + " " + params : ComspecArgs + params;
    prog = Comspec;
  }
  ShortStr inName, outName, errName;
  int lt = tail.Find('<'), gt = tail.Find('>');
  int first = lt < 0 ? gt : (gt < 0 ? lt : (lt < gt ? lt : gt));
  if (first >= 0 && !ParseRedirection(tail, first + 1, inName, outName, errName)) return 0x600;

  // The child's own environment block, from the copy.
  uint16_t envSeg = 0, envSize = 0;
  if (useEnvCopy && EnvCopy()) {
    std::string text;
    for (const std::string& e : ChildEnvironment())
      if (!e.empty()) text += e + '\0';
    if (!text.empty()) {
      text += '\0';
      // DOS keeps an environment below 32 KB; a bigger one would not fit the resident area.
      if (text.size() > kMaxChildEnv) return 0x400;
      machine::Regs r;
      r.ah = 0x48;
      r.bx = uint16_t((text.size() + 15) / 16);
      if (!Dos(r)) return 0x400;
      envSeg = r.ax;
      envSize = uint16_t(text.size());
      uint32_t a = machine::Linear(envSeg, 0);
      for (size_t i = 0; i < text.size(); ++i) machine::PokeB(a + uint32_t(i), uint8_t(text[i]));
    }
  }
  auto releaseEnv = [&] {
    if (!envSeg) return;
    machine::Regs r;
    r.ah = 0x49;
    r.es = envSeg;
    Dos(r);
  };

  int mode;
  ShortStr swapPath;
  if (method == 0) {
    mode = kModeChain;
  } else {
    machine::Regs r;
    r.ah = 0x48;
    r.bx = 0xFFFF;
    Dos(r);
    uint16_t largest = (r.flags & machine::kFlagCarry) ? r.bx : 0xFFFF;
    if (needed < largest) {
      mode = kModePlain;
    } else {
      mode = kModeSwap;
      if (method & kSwapFile) {
        ShortStr dir;
        if (!FindSwapDir(dir)) {
          method = uint16_t(method & ~kSwapFile);
        } else {
          r = machine::Regs();
          r.ah = 0x30;
          Dos(r);
          if (r.al >= 3) {
            method |= kUniqueSwapFile;
            swapPath = dir + OwnSwapFileName();
          } else {
            swapPath = Dos2SwapName(dir, [](const ShortStr& p) { return IsPlainFile(p); });
          }
        }
      }
    }
  }
  if (mode == kModeSwap) {
    if (!envSeg) method |= kKeepEnvBlock;
    int m = SwapPrepare(method, swapPath);
    if (m < 0) {
      releaseEnv();
      return uint16_t(0x100 - m);
    }
  } else {
    g_control = SwapControl();
    g_control.SetW(kCtlHandle, 0xFFFF);
  }

  // The run time's own hooks do not stay in vectors that point into swapped memory.
  machine::IntHandler hooks[3] = {machine::GetIntVec(0x00), machine::GetIntVec(0x23),
                                  machine::GetIntVec(0x24)};
  uint16_t result =
      SwapAndExec(mode, prog, tail, envSize, envSeg, inName, outName, errName);
  machine::SetIntVec(0x00, hooks[0]);
  machine::SetIntVec(0x23, hooks[1]);
  machine::SetIntVec(0x24, hooks[2]);
  releaseEnv();
  return result;
}

namespace {
bool g_sweep_pending = false;

void SweepLeftoverSwapFiles() {
  if (!g_sweep_pending) return;
  g_sweep_pending = false;
  ShortStr dir;
  if (!FindSwapDir(dir)) return;
  uint32_t self = machine::HostProcessId();
  machine::DosFindData f;
  // The search holds the names it found, so deleting among them is safe.
  for (uint16_t e = machine::DosFindFirst((dir + "VS??????.SWP").View(), 0x02, f); e == 0;
       e = machine::DosFindNext(f)) {
    uint32_t owner = SwapFileOwner(ShortStr(std::string_view(f.name)));
    // A file with this process's id is from an earlier process that had it; a process of
    // the id that runs here may be a door of an earlier version, which held no lock.
    if (owner == 0 || (owner != self && machine::HostProcessRunning(owner))) continue;
    // The owner is known by its open handle, not by an id, which a door in another pid
    // namespace may share: only a file nobody holds open is removed.
    machine::DosDeleteUnusedOwnFile((dir + ShortStr(std::string_view(f.name))).View());
  }
  machine::DosFindClose(f);
}
}  // namespace

// The sweep waits for the machine's first rest (or the door's end, or its first swap),
// so the caller's first byte does not wait for a directory search.
void RemoveLeftoverSwapFiles() {
  if (g_sweep_pending) return;
  g_sweep_pending = true;
  machine::DeferUntilRest(SweepLeftoverSwapFiles, true);
}

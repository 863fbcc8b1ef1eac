// The resident half of the swap engine: sets up the resident area at the start of the
// door's block, redirects the standard handles, releases the door's memory, runs the
// child, grows the block back, re-creates the further blocks at their old places, reads
// the image back and restores the door's handles and header. Once the memory is gone,
// everything it needs is read from the resident area, never from the door's data.
#include <cstring>

#include "machine/cpu.h"
#include "machine/dos/memory.h"
#include "shell/dos_call.h"
#include "shell/swap_internal.h"

using namespace shell_dos;

namespace swap {

namespace {

constexpr uint8_t kNop = 0x90, kIret = 0xCF, kRet = 0xC3;
constexpr uint16_t kNotRedirected = 0xFFFF;

uint16_t Psp() { return machine::CurrentPsp(); }
uint32_t At(uint16_t ofs) { return machine::Linear(Psp(), ofs); }

// The divide-error handler while the door is out: the interrupt return in the area.
void ResidentIret(machine::Regs&) {}

bool McbValid(uint16_t mcb) {
  uint8_t s = machine::McbSig(mcb);
  return (s == machine::kMcbMiddle || s == machine::kMcbLast) && mcb < machine::kArenaEnd;
}

uint16_t FirstMcb() {
  machine::Regs r;
  r.ah = 0x52;
  Dos(r);
  return machine::PeekW(machine::Linear(r.es, r.bx) - 2);
}

void Terminate(uint8_t code) {
  machine::Regs r;
  r.ah = 0x4C;
  r.al = code;
  Dos(r);
}

// 0 or the DOS error code.
uint16_t ForceDup(uint16_t from, uint16_t to) {
  machine::Regs r;
  r.ah = 0x46;
  r.bx = from;
  r.cx = to;
  return Dos(r) ? 0 : r.ax;
}

bool Close(uint16_t h) {
  machine::Regs r;
  r.ah = 0x3E;
  r.bx = h;
  return Dos(r);
}

// Puts the redirected standard handles back from their duplicates.
void UndoRedirection() {
  for (uint16_t h = 0; h < 3; ++h) {
    uint16_t dup = machine::PeekW(At(uint16_t(kResStdDups + 2 * h)));
    if (dup == kNotRedirected) continue;
    ForceDup(dup, h);
    Close(dup);
    machine::PokeW(At(uint16_t(kResStdDups + 2 * h)), kNotRedirected);
  }
}

void RestoreHandleTable() {
  for (uint16_t i = 0; i < 20; ++i)
    machine::PokeB(At(uint16_t(machine::kPspHandleTable + i)), machine::PeekB(At(uint16_t(kResHandleTable + i))));
  machine::PokeW(At(machine::kPspHandleCount), machine::PeekW(At(kResHandleCount)));
  machine::PokeD(At(machine::kPspHandlePtr), machine::PeekD(At(uint16_t(kResHandleCount + 2))));
}

void RestoreSavedArea(const uint8_t* saved) {
  for (uint16_t i = 0; i < kSavedAreaSize; ++i) machine::PokeB(At(uint16_t(kSavedAreaStart + i)), saved[i]);
}

// Opens one redirection target; 0 or a DOS error code.
uint16_t OpenTarget(uint16_t std, const ShortStr& name, uint16_t& handle) {
  bool append = std != 0 && name[0] == '>';
  ShortStr file = append ? name.Sub(1) : name;
  PutZ(Psp(), kResProgram, file.View(), 81);
  machine::Regs r;
  r.ds = Psp();
  r.dx = kResProgram;
  if (std == 0) {
    r.ax = 0x3D00;
  } else if (append) {
    r.ax = 0x3D02;
    if (Dos(r)) {
      handle = r.ax;
      machine::Regs s;
      s.ax = 0x4202;
      s.bx = handle;
      if (!Dos(s)) {
        Close(handle);
        return s.ax;
      }
      return 0;
    }
    r = machine::Regs();
    r.ds = Psp();
    r.dx = kResProgram;
    r.ah = 0x3C;
  } else {
    r.ah = 0x3C;
  }
  r.cx = 0;
  if (!Dos(r)) return r.ax;
  handle = r.ax;
  return 0;
}

// Step 6. 0 or a DOS error code (the redirections made so far are undone on error).
uint16_t Redirect(const ShortStr* names) {
  for (uint16_t h = 0; h < 3; ++h) machine::PokeW(At(uint16_t(kResStdDups + 2 * h)), kNotRedirected);
  for (uint16_t h = 0; h < 3; ++h) {
    const ShortStr& name = names[h];
    if (name.Empty()) continue;
    uint16_t fh = 0;
    if (uint16_t e = OpenTarget(h, name, fh)) {
      UndoRedirection();
      return e;
    }
    machine::Regs r;
    r.ah = 0x45;
    r.bx = h;
    if (!Dos(r)) {
      Close(fh);
      UndoRedirection();
      return r.ax;
    }
    machine::PokeW(At(uint16_t(kResStdDups + 2 * h)), r.ax);
    if (uint16_t e = ForceDup(fh, h)) {
      Close(fh);
      UndoRedirection();
      return e;
    }
    Close(fh);
  }
  return 0;
}

// Step 13: makes the free memory at h a block of s paragraphs again.
bool Recreate(uint16_t from, uint16_t h, uint16_t s) {
  uint16_t m = McbValid(from) && from <= h ? from : FirstMcb();
  for (;;) {
    if (!McbValid(m) || m > h) return false;
    uint32_t last = uint32_t(m) + machine::McbSize(m);  // last paragraph of the block
    if (h <= last) break;
    if (machine::McbSig(m) == machine::kMcbLast || last + 1 >= machine::kArenaEnd) return false;
    m = uint16_t(last + 1);
  }
  if (machine::McbOwner(m) != machine::kMcbFree) return false;
  if (m < h) {
    uint8_t sig = machine::McbSig(m);
    uint16_t end = uint16_t(m + machine::McbSize(m));
    machine::McbWrite(m, machine::kMcbMiddle, machine::kMcbFree, uint16_t(h - m - 1));
    machine::McbWrite(h, sig, machine::kMcbFree, uint16_t(end - h));
  }
  while (machine::McbSize(h) < s) {
    if (machine::McbSig(h) != machine::kMcbMiddle) return false;
    uint16_t n = uint16_t(h + machine::McbSize(h) + 1);
    if (!McbValid(n) || machine::McbOwner(n) != machine::kMcbFree) return false;
    uint32_t size = uint32_t(machine::McbSize(h)) + machine::McbSize(n) + 1;
    if (size > 0xFFFF) return false;
    machine::McbWrite(h, machine::McbSig(n), machine::kMcbFree, uint16_t(size));
  }
  if (machine::McbSize(h) > s) {
    uint16_t rest = uint16_t(h + s + 1);
    machine::McbWrite(rest, machine::McbSig(h), machine::kMcbFree,
                      uint16_t(machine::McbSize(h) - s - 1));
    machine::McbWrite(h, machine::kMcbMiddle, machine::kMcbFree, s);
  }
  return true;
}

// Step 12 with the medium named by the resident control record. False on any failure.
bool RestoreImage() {
  std::memcpy(g_control.bytes, &machine::g_mem[At(kResControl)], kSwapControlSize);
  MediumStream in;
  if (!in.Begin(true)) return false;
  BlockDesc own = BlockDesc::Load(At(kResBlockDesc));
  if (!in.Read(machine::Linear(own.header, 0) + own.offset, uint32_t(own.paras) * 16)) return false;
  uint16_t remaining = own.remaining;
  uint16_t from = 0;  // the first further block is searched from the chain's start
  while (remaining > 0) {
    if (!in.Read(At(kResBlockDesc), kBlockDescSize)) return false;
    BlockDesc d = BlockDesc::Load(At(kResBlockDesc));
    if (!Recreate(from, d.header, d.size)) return false;
    if (!in.Read(machine::Linear(d.header, 0), uint32_t(d.paras) * 16)) return false;
    if (d.header == g_control.W(kCtlEnvBlock))
      machine::PokeW(At(machine::kPspEnvSeg), uint16_t(d.header + 1));
    from = d.header;
    machine::PokeW(At(uint16_t(kResControl + kCtlNextBlock)), from);
    remaining = d.remaining;
  }
  return in.End(true);
}

}  // namespace

uint16_t ResidentRun(int mode, const ShortStr& program, const ShortStr& params,
                     uint16_t envSize, uint16_t envSeg, const ShortStr& inName,
                     const ShortStr& outName, const ShortStr& errName,
                     const BlockDesc& own, const uint8_t* savedArea) {
  // 4. The routines (run natively by the machine; the area keeps their entry points),
  // the control record and the own block's descriptor.
  for (uint16_t i = 0; i < kResCodeSize; ++i) machine::PokeB(At(uint16_t(kResCode + i)), kNop);
  machine::PokeB(At(kResCode), kIret);
  for (uint16_t i = 0; i < kResMediumCodeSize; ++i) machine::PokeB(At(uint16_t(kResMediumCode + i)), kNop);
  machine::PokeB(At(kResMediumCode), mode > 0 ? g_control.Medium() : kRet);
  for (uint16_t i = 0; i < kSwapControlSize; ++i) machine::PokeB(At(uint16_t(kResControl + i)), g_control.bytes[i]);
  own.Store(At(kResBlockDesc));
  machine::PokeW(At(kResRestoreAddr), kResMediumCode);
  machine::PokeW(At(kResExecAx), 0);
  machine::PokeW(At(kResExecFlags), 0);

  // 5. Handles: the child inherits 0-4 only.
  for (uint16_t i = 0; i < 20; ++i)
    machine::PokeB(At(uint16_t(kResHandleTable + i)), machine::PeekB(At(uint16_t(machine::kPspHandleTable + i))));
  machine::PokeW(At(kResHandleCount), machine::PeekW(At(machine::kPspHandleCount)));
  machine::PokeD(At(uint16_t(kResHandleCount + 2)), machine::PeekD(At(machine::kPspHandlePtr)));
  machine::PokeW(At(machine::kPspHandleCount), 20);
  machine::Regs v;
  v.ah = 0x30;
  Dos(v);
  if (v.al > 3 || (v.al == 3 && v.ah >= 33)) {
    uint32_t ptr = machine::PeekD(At(machine::kPspHandlePtr));
    uint32_t own_table = (uint32_t(Psp()) << 16) | machine::kPspHandleTable;
    if (ptr != own_table) {
      uint32_t from = machine::Linear(uint16_t(ptr >> 16), uint16_t(ptr));
      for (uint16_t i = 0; i < 5; ++i)
        machine::PokeB(At(uint16_t(machine::kPspHandleTable + i)), machine::PeekB(from + i));
      machine::PokeD(At(machine::kPspHandlePtr), own_table);
    }
  }
  for (uint16_t i = 5; i < 20; ++i) machine::PokeB(At(uint16_t(machine::kPspHandleTable + i)), 0xFF);

  // 6. Redirection.
  const ShortStr names[3] = {inName, outName, errName};
  if (uint16_t e = Redirect(names)) {
    RestoreHandleTable();
    if (mode > 0) ReleaseMedium();
    RestoreSavedArea(savedArea);
    return uint16_t(0x600 | (e & 0xFF));
  }

  // 7. The duplicates' entries are not the child's.
  for (uint16_t i = 0; i < 6; ++i) {
    uint32_t e = At(uint16_t(machine::kPspHandleTable + 5 + i));
    machine::PokeB(At(uint16_t(kResHandles5To10 + i)), machine::PeekB(e));
    machine::PokeB(e, 0xFF);
  }

  // 8. EXEC parameter block, command tail, file control blocks, program path.
  uint16_t childEnv = 0;
  if (envSeg) childEnv = mode == kModePlain ? envSeg : uint16_t(Psp() + kResidentParas);
  int n = params.Length() < 126 ? params.Length() : 126;
  machine::PokeB(At(kResTail), uint8_t(n));
  for (int i = 0; i < n; ++i) machine::PokeB(At(uint16_t(kResTail + 1 + i)), uint8_t(params[i]));
  machine::PokeB(At(uint16_t(kResTail + 1 + n)), 0x0D);
  // The two FCBs from the tail's first two names; each parse goes on where the last ended.
  auto parseName = [](uint16_t from, uint16_t fcb) {
    machine::Regs f;
    f.ax = 0x2901;
    f.ds = Psp();
    f.si = from;
    f.es = Psp();
    f.di = fcb;
    Dos(f);
    return f.si;
  };
  parseName(parseName(uint16_t(kResTail + 1), kResFcb1), kResFcb2);
  const uint16_t block[7] = {childEnv, kResTail, Psp(), kResFcb1, Psp(), kResFcb2, Psp()};
  for (uint16_t i = 0; i < 7; ++i) machine::PokeW(At(uint16_t(kResExecBlock + 2 * i)), block[i]);
  machine::PokeB(At(kResOwnTail), 0);
  machine::PokeB(At(uint16_t(kResOwnTail + 1)), 0x0D);
  PutZ(Psp(), kResProgram, program.View(), 81);

  // 9. What stays.
  uint16_t keep = uint16_t(kResidentParas + (envSize + 15) / 16);

  // 10. The machine's processor stack lives outside DOS memory: the slots hold zero.
  machine::PokeD(At(kResStack), 0);
  machine::PokeW(At(kResReturnSp), kResStackTop);
  machine::PokeD(At(kResDivideVector), machine::PeekD(0));
  machine::IntHandler oldDivide = machine::GetIntVec(0);
  bool interrupts = machine::InterruptsEnabled();
  machine::Cli();
  machine::PokeW(0, kResCode);
  machine::PokeW(2, Psp());
  machine::SetIntVec(0, ResidentIret);
  if (interrupts) machine::Sti();

  // 11. Release the door's memory and run the child.
  if (mode != kModePlain) {
    if (envSeg) {
      for (uint16_t i = 0; i < envSize; ++i)
        machine::PokeB(At(uint16_t(kResEnvCopy + i)), machine::PeekB(machine::Linear(envSeg, i)));
    }
    machine::Regs r;
    r.ah = 0x4A;
    r.es = Psp();
    r.bx = keep;
    Dos(r);
    uint16_t ownHdr = uint16_t(Psp() - 1);
    uint16_t kept = machine::PeekW(At(uint16_t(kResControl + kCtlKeptBlock)));
    uint16_t envHdr = machine::PeekW(At(uint16_t(kResControl + kCtlEnvBlock)));
    for (uint16_t m = FirstMcb(); McbValid(m);) {
      uint16_t next = uint16_t(m + machine::McbSize(m) + 1);
      bool last = machine::McbSig(m) == machine::kMcbLast;
      if (machine::McbOwner(m) == Psp() && m != ownHdr && m != kept) {
        r = machine::Regs();
        r.ah = 0x49;
        r.es = uint16_t(m + 1);
        Dos(r);
        if (m == envHdr) machine::PokeW(At(machine::kPspEnvSeg), 0);
      }
      if (last) break;
      m = next;
    }
  }
  machine::Regs x;
  x.ax = 0x4B00;
  x.ds = Psp();
  x.dx = kResProgram;
  x.es = Psp();
  x.bx = kResExecBlock;
  Dos(x);
  machine::PokeW(At(kResExecAx), x.ax);
  machine::PokeW(At(kResExecFlags), x.flags);
  for (uint16_t i = 0; i < 6; ++i)
    machine::PokeB(At(uint16_t(machine::kPspHandleTable + 5 + i)), machine::PeekB(At(uint16_t(kResHandles5To10 + i))));
  UndoRedirection();
  bool failed = machine::PeekW(At(kResExecFlags)) & machine::kFlagCarry;

  if (mode == kModeChain) {
    machine::Regs q;
    q.ah = 0x4D;
    Dos(q);
    uint8_t code = failed ? uint8_t(machine::PeekW(At(kResExecAx))) : q.al;
    Terminate(code);
    return code;  // only when the end of the program is caught (tests)
  }
  if (mode > 0) {
    BlockDesc back = BlockDesc::Load(At(kResBlockDesc));
    machine::Regs r;
    r.ah = 0x4A;
    r.es = Psp();
    r.bx = back.size;
    if (!Dos(r)) {
      std::memcpy(g_control.bytes, &machine::g_mem[At(kResControl)], kSwapControlSize);
      ReleaseMedium();
      Terminate(255);
      return 0xFFFF;
    }
    if (!RestoreImage()) {
      ReleaseMedium();
      Terminate(255);
      return 0xFFFF;
    }
    ReleaseMedium();
  }

  // 14. The door again.
  machine::Cli();
  machine::PokeD(0, machine::PeekD(At(kResDivideVector)));
  machine::SetIntVec(0, oldDivide);
  if (interrupts) machine::Sti();
  RestoreHandleTable();
  uint16_t ax = machine::PeekW(At(kResExecAx));
  RestoreSavedArea(savedArea);
  if (failed) return uint16_t(0x300 | (ax & 0xFF));
  machine::Regs q;
  q.ah = 0x4D;
  Dos(q);
  return q.ax;
}

}  // namespace swap

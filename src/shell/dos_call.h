// How the shell layer talks to DOS: registers for interrupt 21h, and ASCIIZ texts and
// buffers in a scratch area of the door's own memory block, as a DOS program passes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/cpu.h"
#include "machine/dos/process.h"
#include "machine/memory.h"
#include "platform/shortstr.h"

namespace shell_dos {

// Paragraph offset, inside the door's block, of the scratch area (past the part that
// stays resident while a child runs, and past the command tail).
constexpr uint16_t kScratchPara = 0x100;
constexpr uint16_t kPathA = 0x000;   // 128 bytes
constexpr uint16_t kPathB = 0x080;   // 128 bytes
constexpr uint16_t kDta = 0x100;     // 64 bytes: a private disk transfer area
constexpr uint16_t kCwd = 0x140;     // 64 bytes: a current directory
constexpr uint16_t kData = 0x200;    // up to 32 KB of transfer data

inline uint16_t ScratchSeg() { return uint16_t(machine::CurrentPsp() + kScratchPara); }

// Calls DOS; true when the carry flag came back clear.
inline bool Dos(machine::Regs& r) {
  machine::Intr(0x21, r);
  return !(r.flags & machine::kFlagCarry);
}

inline void PutZ(uint16_t seg, uint16_t ofs, std::string_view s, size_t max = 127) {
  uint32_t a = machine::Linear(seg, ofs);
  size_t n = s.size() < max ? s.size() : max;
  for (size_t i = 0; i < n; ++i) machine::PokeB(a + uint32_t(i), uint8_t(s[i]));
  machine::PokeB(a + uint32_t(n), 0);
}

inline ShortStr GetZ(uint16_t seg, uint16_t ofs, size_t max = 255) {
  ShortStr s;
  uint32_t a = machine::Linear(seg, ofs);
  for (size_t i = 0; i < max; ++i) {
    uint8_t c = machine::PeekB(a + uint32_t(i));
    if (!c) break;
    s.Append(char(c));
  }
  return s;
}

}  // namespace shell_dos

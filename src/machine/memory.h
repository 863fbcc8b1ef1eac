// The emulated PC's first megabyte (plus the HMA), addressed as segment:offset or linear.
#pragma once

#include <cstdint>

namespace machine {

constexpr uint32_t kMemorySize = 0x110000;
extern uint8_t g_mem[kMemorySize];

inline uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }
inline uint8_t PeekB(uint32_t a) { return g_mem[a % kMemorySize]; }
inline void PokeB(uint32_t a, uint8_t v) { g_mem[a % kMemorySize] = v; }
inline uint16_t PeekW(uint32_t a) { return uint16_t(PeekB(a) | (PeekB(a + 1) << 8)); }
inline void PokeW(uint32_t a, uint16_t v) {
  PokeB(a, uint8_t(v));
  PokeB(a + 1, uint8_t(v >> 8));
}
inline uint32_t PeekD(uint32_t a) { return PeekW(a) | (uint32_t(PeekW(a + 2)) << 16); }
inline void PokeD(uint32_t a, uint32_t v) {
  PokeW(a, uint16_t(v));
  PokeW(a + 2, uint16_t(v >> 16));
}

// BIOS data area (segment 0x0040), linear addresses.
constexpr uint32_t kBdaEquipment = 0x410;
constexpr uint32_t kBdaShiftFlags = 0x417;   // bit 0 right Shift, bit 1 left Shift
constexpr uint32_t kBdaKbdHead = 0x41A;      // offset into segment 0x40 of the next key to read
constexpr uint32_t kBdaKbdTail = 0x41C;      // offset of the next free slot
constexpr uint32_t kBdaKbdBufStart = 0x41E;  // 16 words of type-ahead
constexpr uint32_t kBdaKbdBufEnd = 0x43E;
constexpr uint32_t kBdaVideoMode = 0x449;
constexpr uint32_t kBdaColumns = 0x44A;
constexpr uint32_t kBdaCursorPos = 0x450;    // page 0: column, row
constexpr uint32_t kBdaCursorShape = 0x460;  // end line, start line
constexpr uint32_t kBdaTicks = 0x46C;        // 32-bit tick count since midnight
constexpr uint32_t kBdaMidnight = 0x470;
constexpr uint32_t kBdaRows = 0x484;         // rows minus one
constexpr uint32_t kBdaKbdBufStartPtr = 0x480;
constexpr uint32_t kBdaKbdBufEndPtr = 0x482;

}  // namespace machine

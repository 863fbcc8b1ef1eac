// Expanded memory (LIM EMS 4.0, interrupt 67h): pages of 16 KB in handles, seen through a
// page frame of four physical pages at segment E000h. Sized by VANTOR_EMS (kilobytes).
#pragma once

#include <cstdint>

namespace machine {

constexpr uint8_t kIntEms = 0x67;
constexpr uint16_t kEmsFrameSeg = 0xE000;
// The driver's device header, whose name at offset 10 tells programs an EMM is loaded.
constexpr uint16_t kEmsDeviceSeg = 0x0080;
constexpr uint32_t kEmsPageBytes = 16384;

// Status codes in AH.
constexpr uint8_t kEmsOk = 0x00;
constexpr uint8_t kEmsBadHandle = 0x83;
constexpr uint8_t kEmsBadFunction = 0x84;
constexpr uint8_t kEmsNoHandles = 0x85;
constexpr uint8_t kEmsTooFewTotal = 0x87;
constexpr uint8_t kEmsTooFewFree = 0x88;
constexpr uint8_t kEmsZeroPages = 0x89;
constexpr uint8_t kEmsBadLogical = 0x8A;
constexpr uint8_t kEmsBadPhysical = 0x8B;

// Installs the manager with kb kilobytes (0: no manager; the vector stays empty).
void EmsInit(uint32_t kb);
// Pages not given to any handle, and handles in use (tests).
uint16_t EmsFreePages();
int EmsOpenHandles();

}  // namespace machine

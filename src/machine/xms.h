// Extended memory (XMS 2.0): a driver found through interrupt 2Fh (AX=4300h, 4310h) and
// called at its entry point, with blocks allocated, moved and freed. Sized by VANTOR_XMS.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

namespace machine {

// The driver's entry point as a far pointer; programs call it with XmsCall.
constexpr uint16_t kXmsEntrySeg = 0x0090;
constexpr uint16_t kXmsEntryOfs = 0x0000;

// Error codes in BL when AX comes back 0.
constexpr uint8_t kXmsNotImplemented = 0x80;
constexpr uint8_t kXmsOutOfMemory = 0xA0;
constexpr uint8_t kXmsNoHandles = 0xA1;
constexpr uint8_t kXmsBadHandle = 0xA2;
constexpr uint8_t kXmsBadSourceHandle = 0xA3;
constexpr uint8_t kXmsBadSourceOffset = 0xA4;
constexpr uint8_t kXmsBadDestHandle = 0xA5;
constexpr uint8_t kXmsBadDestOffset = 0xA6;
constexpr uint8_t kXmsBadLength = 0xA7;

// Installs the driver with kb kilobytes (0: no driver answers on interrupt 2Fh).
void XmsInit(uint32_t kb);
// A far call to seg:ofs as a program makes it to the driver (AH = function).
void XmsCall(uint16_t seg, uint16_t ofs, Regs& r);
uint32_t XmsFreeKb();
int XmsOpenHandles();

}  // namespace machine

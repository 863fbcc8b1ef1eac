// Interrupt 21h dispatcher of the emulated DOS: each service module registers the
// functions (by AH) it serves.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

namespace machine {

constexpr uint8_t kIntDos = 0x21;

using DosFunction = void (*)(Regs& r);
void DosRegisterFunction(uint8_t ah, DosFunction fn);
// Whether a service module serves function ah (so another can offer it only where missing).
bool DosFunctionRegistered(uint8_t ah);
void DosDispatcherInit();

// DOS error codes that come back in AX with the carry flag set.
constexpr uint16_t kDosErrInvalidFunction = 1;
constexpr uint16_t kDosErrFileNotFound = 2;
constexpr uint16_t kDosErrPathNotFound = 3;
constexpr uint16_t kDosErrTooManyOpen = 4;
constexpr uint16_t kDosErrAccessDenied = 5;
constexpr uint16_t kDosErrBadHandle = 6;
constexpr uint16_t kDosErrArenaTrashed = 7;
constexpr uint16_t kDosErrNoMemory = 8;
constexpr uint16_t kDosErrBadBlock = 9;
constexpr uint16_t kDosErrBadEnvironment = 10;
constexpr uint16_t kDosErrBadFormat = 11;
constexpr uint16_t kDosErrBadAccess = 12;
constexpr uint16_t kDosErrBadDrive = 15;
constexpr uint16_t kDosErrNoMoreFiles = 18;
constexpr uint16_t kDosErrNotReady = 21;
constexpr uint16_t kDosErrSharingViolation = 32;
constexpr uint16_t kDosErrLockViolation = 33;

inline void DosFail(Regs& r, uint16_t code) {
  r.ax = code;
  r.flags |= kFlagCarry;
}
inline void DosOk(Regs& r) { r.flags &= ~kFlagCarry; }

}  // namespace machine

// The FOSSIL driver set of the port table: every port operation becomes interrupt 14h
// requests to a resident FOSSIL driver, which keeps the characters in its own buffers.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "machine/cpu.h"

// The one register block every request is made with; it holds the driver's answer
// afterwards.
extern machine::Regs FossilRegs;

// Where the driver-information request puts its answer: the unused file-control-block
// area of the program header, so no memory has to be found for 21 bytes.
constexpr uint16_t kFossilInfoOffset = 0x5C;
constexpr uint16_t kFossilInfoRequest = 21;

void InstallFossilDriver();
// Module start-up: installs the FOSSIL set (the UART module installs its own after it).
void FossilModuleInit();

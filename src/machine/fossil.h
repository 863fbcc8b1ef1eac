// The FOSSIL service on interrupt 14h: a resident serial driver (the revision 5 functions
// a door uses) with its own receive and transmit buffers, serving COM1-COM8 over the
// same line endpoints as the UARTs.
#pragma once

#include <cstdint>

#include "machine/line_backend.h"

namespace machine {

constexpr uint8_t kIntFossil = 0x14;
constexpr uint16_t kFossilSignature = 0x1954;  // AX after a successful initialise
constexpr uint8_t kFossilRevision = 5;
constexpr uint8_t kFossilHighestFunction = 0x1B;
constexpr int kFossilPorts = 8;
constexpr uint16_t kFossilBufferSize = 4096;  // each of the receive and transmit buffers
constexpr uint16_t kFossilLeastBufferSize = 64;
constexpr uint16_t kFossilInfoSize = 19;      // bytes of the driver-information record

// Line status (AH of the status answers).
constexpr uint8_t kFossilDataReady = 0x01;
constexpr uint8_t kFossilThre = 0x20;     // room in the transmit buffer
constexpr uint8_t kFossilTsre = 0x40;     // transmit buffer and line both empty
constexpr uint8_t kFossilTimeout = 0x80;  // a waiting receive gave up
// A waiting receive that gave up answers AH = timeout plus the low three bits: callers
// read "bits 0 to 2 all set" as a failed receive.
constexpr uint8_t kFossilReceiveFailed = kFossilTimeout | 0x07;

// Modem status (AL of the status answers).
constexpr uint8_t kFossilAlwaysSet = 0x08;  // the interface defines this bit as always 1
constexpr uint8_t kFossilDcd = 0x80;

// Flow control bits of function 0Fh.
constexpr uint8_t kFossilFlowObeyXon = 0x01;  // hold sending on a received XOFF
constexpr uint8_t kFossilFlowRtsCts = 0x02;
constexpr uint8_t kFossilFlowSendXon = 0x08;  // send XOFF/XON as the receive buffer fills

// FossilInit (subsystems.h) reads VANTOR_FOSSIL and, unless it is off, puts the service
// into vector 14h. A port takes its COM port's line when it is initialised.

// Gives port index (0 = COM1) this line instead of the serial port's own, or none with
// null. The line is not owned. For tests and programs that embed the machine.
void FossilAttachLine(int index, LineEndpoint* line);

// Gives every port's buffers this size (kFossilLeastBufferSize up to kFossilBufferSize;
// 0 is the full size), dropping what they hold. For tests and fuzzing, which reach a full
// or wrapped buffer with a few hundred bytes this way; the flow marks keep their shares.
void FossilSetBufferSize(uint16_t bytes);

// Whether the service answers in vector 14h.
bool FossilLoaded();

// Hands what is still in the transmit buffers to the lines (bounded wait), lets go of
// the lines and takes the service out of vector 14h. Safe to call more than once.
void FossilShutdown();

}  // namespace machine

// The no-port driver set, the OpenPorts table and the generic port operations.
#include "comm/port.h"

#include "machine/cpu.h"
#include "platform/runtime.h"

// Holds the table of driver procedures that port calls go through, a no-port set for when no
// driver is installed, and helpers that work with whichever set is in place. The no-port
// procedures answer with kPortNoDriver in PortStatus and zero or false results. NoPortModuleInit
// has to run before drivers install themselves and open ports: until a set is installed the slots
// of PortOps are null, and it empties OpenPorts.
uint16_t PortStatus = 0;
PortOpsTable PortOps{};
// One entry more than kOpenPortsSize, because the slots in use are numbered from 1.
PortRec* OpenPorts[kOpenPortsSize + 1];

namespace {
rt::ExitProcFn g_prev_exit = nullptr;

// Leaves the caller's port variable as it was, so only PortStatus shows that nothing was opened.
void NpOpenPortSet(PortRec*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                   uint16_t) {
  PortStatus = kPortNoDriver;
}
void NpOpenPort(PortRec*&, uint8_t, uint16_t, uint16_t) { PortStatus = kPortNoDriver; }
void NpClosePort(PortRec*&) { PortStatus = kPortNoDriver; }
void NpSetLine(PortRec*, int32_t, uint8_t, uint8_t, uint8_t) { PortStatus = kPortNoDriver; }
void NpGetLine(PortRec*, int32_t& b, uint8_t& p, uint8_t& d, uint8_t& s, bool) {
  b = 0;
  p = d = s = 0;
  PortStatus = kPortNoDriver;
}
void NpSetModemLines(PortRec*, bool, bool) { PortStatus = kPortNoDriver; }
void NpGetModemLines(PortRec*, bool& d, bool& r) {
  d = r = false;
  PortStatus = kPortNoDriver;
}
void NpGetChar(PortRec*, uint8_t& ch) {
  ch = 0;
  PortStatus = kPortNoDriver;
}
void NpPeekChar(PortRec*, uint8_t& ch, uint16_t) {
  ch = 0;
  PortStatus = kPortNoDriver;
}
void NpPutChar(PortRec*, uint8_t) { PortStatus = kPortNoDriver; }
void NpPort(PortRec*) { PortStatus = kPortNoDriver; }
bool NpQuery(PortRec*) {
  PortStatus = kPortNoDriver;
  return false;
}
void NpPortBool(PortRec*, bool) { PortStatus = kPortNoDriver; }
void NpSave(PortRec*, PortSaveArea&) { PortStatus = kPortNoDriver; }
void NpRestore(PortRec*, const PortSaveArea&) { PortStatus = kPortNoDriver; }
void NpReportError(PortRec*, uint16_t code) { PortStatus = code; }
// Fills both status slots and both flow-state slots, so without a driver CarrierDetected and
// TransmitterEmpty return false.
uint8_t NpByte(PortRec*) {
  PortStatus = kPortNoDriver;
  return 0;
}
void NpFlow(PortRec*, bool, uint16_t, uint16_t, uint8_t) { PortStatus = kPortNoDriver; }
void NpFlowChars(PortRec*, uint8_t, uint8_t, bool) { PortStatus = kPortNoDriver; }
void NpBufferStatus(PortRec*, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d) {
  a = b = c = d = 0;
  PortStatus = kPortNoDriver;
}
void NpFlush(PortRec*, bool, bool) { PortStatus = kPortNoDriver; }
void NpSetUartAddress(uint8_t, uint16_t, uint8_t, uint8_t) { PortStatus = kPortNoDriver; }

// Closes every port still open when the program ends, so no vector is left pointing at
// a handler that is gone.
void NoPortExitHook() {
  // Puts back the hook saved by NoPortModuleInit before the ports are closed, so this one no
  // longer stands in ExitProc.
  rt::ExitProc = g_prev_exit;
  for (int i = 1; i <= kOpenPortsSize; ++i) {
    if (OpenPorts[i] && OpenPorts[i]->closeProc) {
      PortCloseProc close = OpenPorts[i]->closeProc;
      close(OpenPorts[i]);
      OpenPorts[i] = nullptr;
    }
  }
}
}  // namespace

// Also a marker: FossilReportError compares against its address and skips the call.
void NoOpErrorHandler(void*, uint16_t&) {}
bool NeverAbort() { return false; }

// The no-port procedures, slot by slot.
constexpr PortOpsTable kNoPortOps = {
    .OpenPortSet = NpOpenPortSet,
    .OpenPort = NpOpenPort,
    .ClosePort = NpClosePort,
    .SetLine = NpSetLine,
    .GetLine = NpGetLine,
    .SetModemLines = NpSetModemLines,
    .GetModemLines = NpGetModemLines,
    .GetChar = NpGetChar,
    .PeekChar = NpPeekChar,
    .PutChar = NpPutChar,
    .StartTransmitter = NpPort,
    .CharReady = NpQuery,
    .TransmitReady = NpQuery,
    .SendBreak = NpPort,
    .ActivatePort = NpPortBool,
    .DeactivatePort = NpPortBool,
    .SavePortState = NpSave,
    .RestorePortState = NpRestore,
    .ReportError = nullptr,  // kept from the set before
    .GetLineStatus = NpByte,
    .GetModemStatus = NpByte,
    .SetHardwareFlow = NpFlow,
    .HardwareFlowState = NpByte,
    .SetSoftwareFlow = NpFlow,
    .SoftwareFlowState = NpByte,
    .SetFlowChars = NpFlowChars,
    .GetBufferStatus = NpBufferStatus,
    .FlushBuffers = NpFlush,
    .SetUartAddress = NpSetUartAddress,
};

void InstallNoPortDriver() {
  PortOpsTable ops = kNoPortOps;
  // ReportError stays the previous driver's; before any driver, one that only stores.
  ops.ReportError = PortOps.ReportError ? PortOps.ReportError : NpReportError;
  // Assigned only when the copy is complete, so PortOps never holds the null ReportError slot of
  // kNoPortOps.
  PortOps = ops;
}

// Call it once: a second call would save NoPortExitHook as its own predecessor. The table is
// emptied without closing anything, so no port may be open yet.
void NoPortModuleInit() {
  InstallNoPortDriver();
  for (PortRec*& p : OpenPorts) p = nullptr;
  g_prev_exit = rt::ExitProc;
  rt::ExitProc = NoPortExitHook;
}

void PortOpsModuleInit() {}

// The timer is tested first, so a timeout wins over an abort. Only PortStatus is set; telling the
// error handler is left to the caller.
bool TimedOutOrAborted(PortRec* port, const TickTimer& timer) {
  if (TimerExpired(timer)) {
    PortStatus = kPortTimeout;
    return true;
  }
  if (port && port->abortCheck && port->abortCheck()) {
    PortStatus = kPortAborted;
    return true;
  }
  return false;
}

void FlushInput(PortRec* port) { PortOps.FlushBuffers(port, true, false); }
void FlushOutput(PortRec* port) { PortOps.FlushBuffers(port, false, true); }

// Waits on the record's outCount. FossilOpenPort sets that to 0 and its procedures leave it there,
// so a FOSSIL port does not wait here.
void DrainOutput(PortRec* port, int32_t ticks) {
  PortStatus = 0;
  TickTimer t;
  StartTimer(t, ticks);
  while (PortStatus == 0 && port && port->outCount != 0 && !TimedOutOrAborted(port, t)) {
    // Let the interrupt handler empty the ring.
    machine::DeliverInterrupts();
  }
  // The remainder gives the same base code whether or not kPortReported was already added, so it
  // is not added twice.
  uint16_t base = PortStatus % kPortReported;
  if (base == kPortTimeout || base == kPortAborted)
    PortOps.ReportError(port, uint16_t(base + kPortReported));
}

void EnableHardwareFlow(PortRec* port, uint16_t fullMark, uint16_t resumeMark, uint8_t flowOptions) {
  PortOps.SetHardwareFlow(port, true, fullMark, resumeMark, flowOptions);
}

// SetModemLines takes both lines together, so RTS is passed on as the record has it. With
// modemControl 03h, switching DTR off sends false and true.
void SetDtr(PortRec* port, bool on) {
  PortOps.SetModemLines(port, on, port && (port->modemControl & 0x02));
}

void SetRts(PortRec* port, bool on) {
  PortOps.SetModemLines(port, port && (port->modemControl & 0x01), on);
}

// Returns the status unmasked; keepMask trims only the record's copy. With status 8Bh and mask F0h
// the result is 8Bh and the record holds 80h. Interrupts are on afterwards, even if the caller had
// them off.
uint8_t ReadModemStatus(PortRec* port, uint8_t keepMask) {
  machine::Cli();
  uint8_t status = PortOps.GetModemStatus(port);
  if (port) port->modemStatus = status;
  machine::Sti();
  uint8_t result = status;
  if (keepMask != 0xFF) {  // (keeping every bit changes nothing: the usual carrier check)
    machine::Cli();
    if (port) port->modemStatus &= keepMask;
    machine::Sti();
  }
  return result;
}

bool CarrierDetected(PortRec* port) { return (ReadModemStatus(port, 0xFF) & 0x80) != 0; }

// Bit 40h means that the last character has left the transmitter too, more than the 20h that
// FossilTransmitReady tests.
bool TransmitterEmpty(PortRec* port) {
  uint8_t ls = PortOps.GetLineStatus(port);
  if (port) port->lineStatus = ls;
  return (ls & 0x40) != 0;
}

// kOptSecondPic is masked out here and in ClearPortOptions, so callers can neither set nor clear
// it this way.
void SetPortOptions(PortRec* port, uint16_t bits) {
  if (port) port->options |= uint16_t(bits & ~kOptSecondPic);
}
void ClearPortOptions(PortRec* port, uint16_t bits) {
  if (port) port->options &= uint16_t(~(bits & ~kOptSecondPic));
}
// True only when every bit asked for is set, so with two bits given, one alone is not enough. A
// null port gives false.
bool PortOptionsSet(PortRec* port, uint16_t bits) { return port && (port->options & bits) == bits; }

uint16_t GetPortStatus() { return PortStatus; }
void SetPortStatus(uint16_t code) { PortStatus = code; }

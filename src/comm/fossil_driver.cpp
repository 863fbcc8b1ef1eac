// FOSSIL driver procedures: open, line settings, characters, status, flow control and
// buffer levels, each a translation into interrupt 14h requests.
#include "comm/fossil_driver.h"

#include <new>

#include "comm/helpers.h"
#include "machine/dos/process.h"
#include "machine/memory.h"

// Turns port operations into interrupt 14h requests. The requests share FossilRegs: a procedure
// puts its arguments there, Request adds the function number and port, and the answer comes back
// in the same registers, so it must be read before the next request overwrites it. Opening a port
// has the driver initialise it, then builds a PortRec and enters it in OpenPorts; later calls work
// from that record for line format and flow settings. Errors go to PortStatus and, through
// FossilReportError, to the record's handler. InstallFossilDriver puts the procedures into
// PortOps.
machine::Regs FossilRegs;

namespace {

constexpr uint8_t kIntFossil = 0x14;
// What AX holds after function 04h when a FOSSIL driver is resident; FossilOpenPort takes any
// other value as no driver.
constexpr uint16_t kFossilPresent = 0x1954;
constexpr uint16_t kFossilOptions = 0xA077;
// The search for a free slot starts here, so FOSSIL records do not take entries 1 to 8 of
// OpenPorts.
constexpr int kFirstFossilEntry = 9;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;

// Fields of the driver-information answer.
constexpr uint16_t kInfoInSize = 8, kInfoInFree = 10, kInfoOutSize = 12, kInfoOutFree = 14;
constexpr uint16_t kInfoRate = 18;

// Bit rates by rate code (bits 5 to 7 of the line byte).
constexpr int32_t kRateOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// Rate code for a bit rate, chosen by baud div 10; false when the driver has none.
bool RateCode(int32_t baud, uint8_t& code) {
  // The division drops the last digit, so 2400 to 2409 all give 240 and code 5. A rate without a
  // case, such as 57600 (5760), leaves code as it was.
  switch (baud / 10) {
    case 30: code = 2; return true;
    case 60: code = 3; return true;
    case 120: code = 4; return true;
    case 240: code = 5; return true;
    case 480: code = 6; return true;
    case 960: code = 7; return true;
    case 1920: code = 0; return true;
    case 3840: code = 1; return true;
    default: return false;
  }
}

// Sets only AH and DX, so whatever else a function needs (AL, CX, ES, DI) must be in FossilRegs
// before the call. A null port asks for port 0.
void Request(uint8_t function, const PortRec* port) {
  FossilRegs.ah = function;
  FossilRegs.dx = port ? port->comIndex : 0;
  machine::Intr(kIntFossil, FossilRegs);
}

// Function 03h answers with the modem status in AL and the line status in AH; both are kept in the
// record. The port must not be null, which the callers test first.
void StatusRequest(PortRec* port) {
  Request(0x03, port);
  port->modemStatus = FossilRegs.al;
  port->lineStatus = FossilRegs.ah;
}

struct DriverInfo {
  uint16_t inSize, inFree, outSize, outFree;
  uint8_t rateCode;
};

DriverInfo InfoRequest(const PortRec* port) {
  uint16_t seg = machine::CurrentPsp();
  uint32_t at = machine::Linear(seg, kFossilInfoOffset);
  // Filled with FFh first, so a driver that writes nothing leaves known values: sizes and free
  // counts read 65535, and the rate code reads 7, which is 9600.
  for (uint16_t i = 0; i < kFossilInfoRequest; ++i) machine::PokeB(at + i, 0xFF);
  FossilRegs.cx = kFossilInfoRequest;
  FossilRegs.es = seg;
  FossilRegs.di = kFossilInfoOffset;
  Request(0x1B, port);
  DriverInfo d;
  d.inSize = machine::PeekW(at + kInfoInSize);
  d.inFree = machine::PeekW(at + kInfoInFree);
  d.outSize = machine::PeekW(at + kInfoOutSize);
  d.outFree = machine::PeekW(at + kInfoOutFree);
  d.rateCode = uint8_t(machine::PeekB(at + kInfoRate) >> 5);
  return d;
}

// The flow-control bits for the software side as the port record has it, so that
// changing one kind of flow control leaves the other as it was.
uint8_t SoftwareBits(const PortRec* port) {
  // The request and the record number the two directions differently: swFlow 02h becomes bit 01h
  // and swFlow 01h becomes bit 08h, so a swFlow of 3 gives 09h.
  uint8_t al = 0;
  if (port->swFlow & 0x02) al |= 0x01;
  if (port->swFlow & 0x01) al |= 0x08;
  return al;
}

// Function 0Fh replaces the whole flow-control setting at once, so al must carry the bits of both
// the hardware and the software side, not just those being changed.
void FlowRequest(PortRec* port, uint8_t al) {
  FossilRegs.al = al;
  Request(0x0F, port);
}

void FossilReportError(PortRec* port, uint16_t code) {
  PortStatus = code;
  if (port && port->errorHandler && port->errorHandler != NoOpErrorHandler) {
    // The handler takes the code by reference and gets a copy, so changing its argument does not
    // change PortStatus.
    uint16_t c = code;
    port->errorHandler(port->userData, c);
  }
}

void ReleaseRecord(PortRec*& port) {
  if (port->tableIndex >= kFirstFossilEntry && port->tableIndex <= kOpenPortsSize &&
      OpenPorts[port->tableIndex] == port)
    OpenPorts[port->tableIndex] = nullptr;
  PortRec* rec = port;
  port = nullptr;  // may be the OpenPorts entry itself
  rec->~PortRec();
  void* p = rec;
  FreeBlock(p, sizeof(PortRec));
}

void FossilClosePort(PortRec*& port) {
  // No request to the driver: it stays active on the port, DTR and the line unchanged.
  if (port) ReleaseRecord(port);
}

void FossilGetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                   uint8_t& stopBits, bool fromHardware) {
  // A null port leaves all four results untouched.
  if (!port) return;
  if (!fromHardware) {
    baud = port->baud;
    parity = port->parity;
    dataBits = port->dataBits;
    stopBits = port->stopBits;
    return;
  }
  // Only the bit rate is taken from the driver's answer; the format is given as 8 data bits, no
  // parity and one stop bit.
  DriverInfo d = InfoRequest(port);
  baud = kRateOfCode[d.rateCode & 7];
  parity = 0;
  dataBits = 8;
  stopBits = 1;
}

// The two buffer sizes are ignored, as the driver has buffers of its own. On failure port keeps
// the value it had, and PortStatus tells whether the driver, memory or a table slot was lacking.
void FossilOpenPort(PortRec*& port, uint8_t comIndex, uint16_t, uint16_t) {
  PortStatus = 0;
  FossilRegs.bx = 0;
  FossilRegs.ah = 0x04;
  FossilRegs.dx = comIndex;
  machine::Intr(kIntFossil, FossilRegs);
  if (FossilRegs.ax != kFossilPresent) {
    PortStatus = kPortNoFossil;
    return;
  }
  void* mem = nullptr;
  if (!AllocBlock(mem, sizeof(PortRec))) {
    PortStatus = kPortNoMemory;
    return;
  }
  // 0 means no free slot found yet; the loop stops at the first one, and entry 0 itself is never
  // handed out.
  int entry = 0;
  for (int i = kFirstFossilEntry; i <= kOpenPortsSize && !entry; ++i)
    if (!OpenPorts[i]) entry = i;
  if (!entry) {
    FreeBlock(mem, sizeof(PortRec));
    PortStatus = kPortNoSlot;
    return;
  }
  PortRec* rec = new (mem) PortRec;
  rec->comIndex = comIndex;
  rec->tableIndex = uint8_t(entry);
  rec->options = kFossilOptions;
  rec->inSize = rec->outSize = 65535;
  rec->inCount = rec->outCount = 0;
  rec->inputPeekable = false;
  rec->bufferedOutput = false;
  rec->transmitterIdle = true;
  rec->modemControl = 0;
  rec->swFlow = 0;
  rec->hwRxLines = 0;
  rec->xonChar = kXon;
  rec->xoffChar = kXoff;
  rec->closeProc = FossilClosePort;
  rec->errorHandler = NoOpErrorHandler;
  rec->userData = nullptr;
  rec->abortCheck = NeverAbort;
  OpenPorts[entry] = rec;
  // Gives the record a rate and format at once, so a later FossilSetLine with a baud of 0 has a
  // rate to keep. The caller's variable is set last, when the record is complete.
  FossilGetLine(rec, rec->baud, rec->parity, rec->dataBits, rec->stopBits, true);
  port = rec;
}

// Rate and parity are checked before the request is made, and the record changes only after the
// driver has answered, so a refused setting leaves the record as it was.
void FossilSetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits,
                   uint8_t stopBits) {
  PortStatus = 0;
  if (!port) return;
  uint8_t code = 0;
  // A baud of 0 keeps the current rate: the code comes from the record, or is 0 (19200) if the
  // record's rate has no code.
  if (baud == 0) {
    if (!RateCode(port->baud, code)) code = 0;
  } else if (!RateCode(baud, code)) {
    FossilReportError(port, kPortBadBaud);
    return;
  }
  uint8_t parityBits;
  // Parity 1 becomes 01 and parity 2 becomes 11, the line byte's patterns for odd and even.
  switch (parity) {
    case 0: parityBits = 0; break;
    case 1: parityBits = 1; break;
    case 2: parityBits = 3; break;
    default:
      FossilReportError(port, kPortBadParity);
      return;
  }
  // For 9600 baud, parity 2, 7 data bits and 1 stop bit this is E0h + 18h + 0 + 2 = FAh; for 2400
  // baud, no parity, 8 and 1 it is A0h + 3 = A3h.
  uint8_t line = uint8_t((code << 5) | (parityBits << 3) | (((stopBits - 1) & 1) << 2) |
                         ((dataBits - 5) & 3));
  FossilRegs.ah = 0x00;
  FossilRegs.al = line;
  FossilRegs.dx = port->comIndex & 7;
  // A driver that acts on the request returns status in AX, so AX coming back with the value sent
  // is taken as a refusal.
  uint16_t sent = FossilRegs.ax;
  machine::Intr(kIntFossil, FossilRegs);
  if (FossilRegs.ax == sent) {
    FossilReportError(port, kPortFossilLineUnchanged);
    return;
  }
  if (baud != 0) port->baud = baud;
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
}

void FossilOpenPortSet(PortRec*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                       uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                       uint16_t options) {
  FossilOpenPort(port, comIndex, inSize, outSize);
  // FossilOpenPort does not clear port when it fails, so a non-null port alone does not prove that
  // the open worked.
  if (PortStatus != 0 || !port) return;
  FossilSetLine(port, baud, parity, dataBits, stopBits);
  if (PortStatus != 0) {
    // Kept aside so that the caller sees the code from FossilSetLine, whatever the release does to
    // PortStatus.
    uint16_t status = PortStatus;
    ReleaseRecord(port);  // leaves the variable null: the record is gone
    PortStatus = status;
    return;
  }
  // The caller's options replace the defaults set by FossilOpenPort, but a kOptSecondPic bit
  // already in the record stays on.
  port->options = uint16_t(options | (port->options & kOptSecondPic));
}

// Function 06h takes DTR alone. The record keeps DTR as bit 01h and RTS as bit 02h, where SetDtr
// and SetRts look up the line they are not changing.
void FossilSetModemLines(PortRec* port, bool dtr, bool rts) {
  if (!port) return;
  FossilRegs.al = dtr ? 1 : 0;
  Request(0x06, port);
  // RTS belongs to the driver's own flow control; only the record keeps it.
  port->modemControl = uint8_t((port->modemControl & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

// Both results are set to true even though the call is reported as unsupported, so they say
// nothing about the real lines.
void FossilGetModemLines(PortRec* port, bool& dtr, bool& rts) {
  FossilReportError(port, kPortNotSupported + kPortReported);
  dtr = rts = true;
}

bool FossilCharReady(PortRec* port) {
  if (!port) return false;
  StatusRequest(port);
  return (port->lineStatus & 0x01) != 0;
}

bool FossilTransmitReady(PortRec* port) {
  if (!port) return false;
  StatusRequest(port);
  return (port->lineStatus & 0x20) != 0;
}

void FossilGetChar(PortRec* port, uint8_t& ch) {
  PortStatus = 0;
  if (!port) return;
  // Function 02h waits until a character arrives, so it is asked only when the status shows one.
  // With none waiting, ch is left as it was.
  if (!FossilCharReady(port)) {
    FossilReportError(port, kPortNoChar + kPortReported);
    return;
  }
  Request(0x02, port);
  // All three low bits of AH set count as a timeout. FFh can also be a real character, so a caller
  // must look at PortStatus, not at ch.
  if ((FossilRegs.ah & 0x07) == 0x07) {
    ch = 0xFF;
    FossilReportError(port, kPortTimeout + kPortReported);
    return;
  }
  ch = FossilRegs.al;
  port->lineStatus = FossilRegs.ah;
}

void FossilPeekChar(PortRec* port, uint8_t& ch, uint16_t index) {
  PortStatus = 0;
  if (!port) return;
  if (index != 1) {
    // The driver shows only the next character.
    ch = 0xFF;
    FossilReportError(port, kPortNotPossible + kPortReported);
    return;
  }
  Request(0x0C, port);
  // AH decides and not AL, because FFh in AL may be a real character.
  if (FossilRegs.ah == 0xFF) {
    FossilReportError(port, kPortNoChar + kPortReported);
    return;
  }
  ch = FossilRegs.al;
}

void FossilPutChar(PortRec* port, uint8_t ch) {
  PortStatus = 0;
  if (!port) return;
  FossilRegs.al = ch;
  // With this option function 01h waits for room and answers with status. Without it function 0Bh
  // returns at once, and AX is 0 when the character was not taken.
  if (port->options & kOptFossilWait) {
    Request(0x01, port);
    port->modemStatus = FossilRegs.al;
    port->lineStatus = FossilRegs.ah;
    return;
  }
  Request(0x0B, port);
  if (FossilRegs.ax == 0) FossilReportError(port, kPortBufferFull + kPortReported);
}

void FossilSendBreak(PortRec* port) { FossilReportError(port, kPortNotSupported + kPortReported); }

// The FOSSIL driver keeps serving the port while the door runs a DOS shell.
void FossilKeepServing(PortRec*, bool) {}
// Leaves the save area unwritten, which is why FossilRestoreState reads nothing from it.
void FossilSaveState(PortRec*, PortSaveArea&) {}
void FossilRestoreState(PortRec*, const PortSaveArea&) {}

uint8_t FossilGetLineStatus(PortRec* port) {
  if (!port) return 0;
  StatusRequest(port);
  return port->lineStatus;
}

uint8_t FossilGetModemStatus(PortRec* port) {
  if (!port) return 0;
  StatusRequest(port);
  return port->modemStatus;
}

void FossilSetHardwareFlow(PortRec* port, bool enable, uint16_t, uint16_t, uint8_t flowOptions) {
  // The marks are the driver's own business.
  PortStatus = 0;
  if (!port) return;
  if (enable) {
    if ((flowOptions & 0x0A) != 0x0A) {  // the driver knows only RTS/CTS
      FossilReportError(port, kPortNotPossible);
      return;
    }
    // Bit 02h turns RTS/CTS on and the software bits go along with it: a swFlow of 3 gives 02h +
    // 09h = 0Bh.
    FlowRequest(port, uint8_t(0x02 | SoftwareBits(port)));
    // FossilHardwareFlowState and FossilSetSoftwareFlow test for exactly 1, so this field serves
    // as the on mark.
    port->hwRxLines = 1;
  } else {
    FlowRequest(port, SoftwareBits(port));
    port->hwRxLines = 0;
  }
}

uint8_t FossilHardwareFlowState(PortRec* port) { return port && port->hwRxLines == 1 ? 1 : 0; }

void FossilSetSoftwareFlow(PortRec* port, bool enable, uint16_t, uint16_t, uint8_t flowOptions) {
  PortStatus = 0;
  if (!port) return;
  uint8_t hw = port->hwRxLines == 1 ? 0x02 : 0;
  if (enable) {
    uint8_t al = hw;
    if (flowOptions & 0x02) al |= 0x01;
    if (flowOptions & 0x01) al |= 0x08;
    FlowRequest(port, al);
    // Stored in the caller's bit order and not as al, because SoftwareBits translates from that
    // form.
    port->swFlow = flowOptions;
  } else {
    FlowRequest(port, hw);
    port->swFlow = 0;
  }
}

uint8_t FossilSoftwareFlowState(PortRec* port) { return port && port->swFlow != 0 ? 1 : 0; }

void FossilSetFlowChars(PortRec* port, uint8_t, uint8_t, bool) {
  FossilReportError(port, kPortNotSupported + kPortReported);
}

void FossilGetBufferStatus(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                           uint16_t& outUsed) {
  if (!port) return;
  DriverInfo d = InfoRequest(port);
  bool fix = (port->options & kOptFossilFixFree) != 0;
  inFree = d.inFree;
  inUsed = uint16_t(d.inSize - d.inFree);
  if (port->options & kOptFossilRawFree) {
    outFree = d.outFree;
    // Drivers that keep one slot of the ring unused read one short when it is empty.
    if (fix && d.outSize != 0 && d.outFree == uint16_t(d.outSize - 1)) outFree = d.outSize;
  } else {
    // Only "more than nine-tenths empty" is passed on.
    outFree = (d.outSize != 0 && uint32_t(d.outFree) * 100 / d.outSize > 90) ? 65535 : 0;
  }
  // Worked out from the driver's own counts, so it need not add up with outFree: with 1000 of 1024
  // free, outUsed is 24 while outFree may read 65535.
  outUsed = uint16_t(d.outSize - d.outFree);
  // The unused slot again: a size of 1024 with 1023 free leaves 1, which the option turns into 0.
  if (fix && outUsed == 1) outUsed = 0;
}

// Both functions throw characters away: 0Ah those received but not yet read, 09h those not yet
// sent.
void FossilFlushBuffers(PortRec* port, bool input, bool output) {
  if (!port) return;
  if (input) Request(0x0A, port);
  if (output) Request(0x09, port);
}

void FossilSetUartAddress(uint8_t, uint16_t, uint8_t, uint8_t) {
  PortStatus = kPortNotSupported + kPortReported;
}

}  // namespace

// The driver's procedures, slot by slot.
constexpr PortOpsTable kFossilOps = {
    .OpenPortSet = FossilOpenPortSet,
    .OpenPort = FossilOpenPort,
    .ClosePort = FossilClosePort,
    .SetLine = FossilSetLine,
    .GetLine = FossilGetLine,
    .SetModemLines = FossilSetModemLines,
    .GetModemLines = FossilGetModemLines,
    .GetChar = FossilGetChar,
    .PeekChar = FossilPeekChar,
    .PutChar = FossilPutChar,
    .StartTransmitter = nullptr,  // kept from the set before
    .CharReady = FossilCharReady,
    .TransmitReady = FossilTransmitReady,
    .SendBreak = FossilSendBreak,
    .ActivatePort = FossilKeepServing,
    .DeactivatePort = FossilKeepServing,
    .SavePortState = FossilSaveState,
    .RestorePortState = FossilRestoreState,
    .ReportError = FossilReportError,
    .GetLineStatus = FossilGetLineStatus,
    .GetModemStatus = FossilGetModemStatus,
    .SetHardwareFlow = FossilSetHardwareFlow,
    .HardwareFlowState = FossilHardwareFlowState,
    .SetSoftwareFlow = FossilSetSoftwareFlow,
    .SoftwareFlowState = FossilSoftwareFlowState,
    .SetFlowChars = FossilSetFlowChars,
    .GetBufferStatus = FossilGetBufferStatus,
    .FlushBuffers = FossilFlushBuffers,
    .SetUartAddress = FossilSetUartAddress,
};

void InstallFossilDriver() {
  // StartTransmitter stays as it was: only the UART driver uses it, internally.
  PortOpsTable ops = kFossilOps;
  // Must be read before PortOps is overwritten, since kFossilOps holds null in this slot.
  ops.StartTransmitter = PortOps.StartTransmitter;
  PortOps = ops;
}

void FossilModuleInit() { InstallFossilDriver(); }

// UART driver: address tables, chip detection, FIFO control, state save and restore,
// open and close, line settings, modem lines, activation on the 8259s.
#include "comm/uart_driver.h"

#include <new>

#include "comm/helpers.h"
#include "comm/uart_isr.h"
#include "comm/uart_regs.h"
#include "machine/cpu.h"
#include "machine/io.h"
#include "machine/memory.h"
#include "platform/runtime.h"

using machine::inb;
using machine::outb;
using namespace uart_reg;

// Runs a serial port from probing the chip to giving it back, and supplies the procedures that
// callers reach through PortOps. Opening reads the address tables, checks and saves the chip's
// state, claims an OpenPorts entry with the interrupt slot of the same number, fills the record
// and only then lets interrupts in. From then on the record is shared with the interrupt handler,
// so register sequences and shadows that the handler also uses are changed with interrupts off.
// Closing silences the chip first, puts the old handler back, and frees the record last.
// UartModuleInit has to run before ports are opened.
uint16_t UartBase[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
// Entries go in step with UartVector: IRQ 0 to 7 uses vector IRQ + 8, so IRQ 4 pairs with 0x0C and
// IRQ 3 with 0x0B.
uint8_t UartIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};
uint8_t UartVector[8] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
uint8_t Com34Mode = 2;

namespace {

// Bounds the wait for the transmitter to empty; when it runs out, UartGetLine goes on regardless
// instead of hanging.
constexpr int kTemtPolls = 30000;

rt::ExitProcFn g_prev_exit = nullptr;

// Tests register bits that read as zero on these chips, so an empty address that reads 0xFF fails
// at once. The second test needs a register that holds a written zero. The interrupt enables are
// put back afterwards, whatever the result.
bool UartPresent(uint16_t base) {
  uint8_t ier = inb(uint16_t(base + kIer));
  uint8_t iir = inb(uint16_t(base + kIir));
  uint8_t mcr = inb(uint16_t(base + kMcr));
  if ((ier & 0xF0) || (iir & 0x30) || (mcr & 0xE0)) return false;
  outb(uint16_t(base + kIer), 0);
  bool ok = inb(uint16_t(base + kIer)) == 0;
  outb(uint16_t(base + kIer), ier);
  return ok;
}

// Rewrites the table entry for index 2 or 3 just before UartOpenPort reads it. Any mode above 2
// leaves the tables alone, which is how addresses set by hand survive an open.
void ApplyCom34Mode(uint8_t index) {
  bool ps2;
  switch (Com34Mode) {
    case 0: ps2 = true; break;
    case 1: ps2 = false; break;
    case 2: ps2 = IsPs2Machine(); break;
    default: return;
  }
  if (index == 2) {
    UartBase[2] = ps2 ? 0x3220 : 0x3E8;
    UartIrq[2] = ps2 ? 3 : 4;
    UartVector[2] = ps2 ? 0x0B : 0x0C;
  } else if (index == 3) {
    UartBase[3] = ps2 ? 0x3228 : 0x2E8;
    UartIrq[3] = 3;
    UartVector[3] = 0x0B;
  }
}

// The sizes come from the caller because an open that fails early has not yet stored them in the
// record. They must be the sizes that were allocated. The buffer pointers are read out before the
// record itself is freed.
void ReleasePort(PortRec*& port, uint16_t inSize, uint16_t outSize) {
  if (!port) return;
  void* in = port->inBuf;
  void* out = port->outBuf;
  FreeBlock(in, inSize);
  FreeBlock(out, outSize);
  void* rec = port;
  FreeBlock(rec, uint16_t(sizeof(PortRec)));
  port = nullptr;
}

// Expects arguments already checked by UartSetLine, since parity indexes the table directly.
// Parity 2 with 7 data bits and 1 stop bit gives 0x18 | 2 = 0x1A.
uint8_t EncodeLine(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  static constexpr uint8_t kParity[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
  return uint8_t(kParity[parity] | (dataBits - 5) | (stopBits == 2 ? kLcrStop2 : 0x00));
}

// A set mask bit blocks the line, and the other lines' bits are kept. IRQ 10, for example, is bit
// 2 of the second controller. Given a port, it also records which controller is used, because the
// handler decides from that flag whether to send the second end-of-interrupt. The read and write
// must not be interrupted; both callers have interrupts off.
void PicMask(uint8_t irq, bool masked, PortRec* port) {
  uint16_t pic = irq < 8 ? kPic1Mask : kPic2Mask;
  uint8_t bit = uint8_t(1u << (irq & 7));
  uint8_t imr = inb(pic);
  outb(pic, masked ? uint8_t(imr | bit) : uint8_t(imr & ~bit));
  if (port) {
    if (irq < 8)
      port->options &= uint16_t(~kOptSecondPic);
    else
      port->options |= kOptSecondPic;
  }
}

// -- PortOps procedures --------------------------------------------------------------

void UartGetLine(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
  // The cached path returns what was last set or read and does not touch the chip.
  if (!fromHardware) {
    baud = port->baud;
    parity = port->parity;
    dataBits = port->dataBits;
    stopBits = port->stopBits;
    return;
  }
  uint16_t base = port->base;
  uint8_t lcr, dll, dlm;
  {
    // While DLAB is set, the divisor latches take the place of the data and interrupt enable
    // registers. A handler running then would read a divisor byte as received data, so interrupts
    // stay off until the old line control is back.
    IntsOff off;
    for (int i = 0; i < kTemtPolls; ++i)
      if (inb(uint16_t(base + kLsr)) & kLsrTemt) break;
    lcr = inb(uint16_t(base + kLcr));
    outb(uint16_t(base + kLcr), uint8_t(lcr | kLcrDlab));
    dll = inb(uint16_t(base + kDll));
    dlm = inb(uint16_t(base + kDlm));
    outb(uint16_t(base + kLcr), lcr);
  }
  uint16_t divisor = uint16_t(dll | (dlm << 8));
  // A divisor of 12 gives 9600. Zero would divide by zero, so it is reported as 115200.
  baud = divisor ? int32_t(115200 / divisor) : 115200;
  dataBits = uint8_t((lcr & 3) + 5);
  stopBits = (lcr & kLcrStop2) ? 2 : 1;
  // The reverse of EncodeLine: the low bit of this field enables parity, so even values all mean
  // none. 0x18 >> 3 is 3, which is parity 2.
  switch ((lcr >> 3) & 7) {
    case 1: parity = 1; break;
    case 3: parity = 2; break;
    case 5: parity = 3; break;
    case 7: parity = 4; break;
    default: parity = 0;
  }
  port->baud = baud;
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
}

void UartSetLine(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  PortStatus = 0;
  uint16_t base = port->base;
  // Baud 0 means keep the present speed. The lower limit keeps the divisor within 16 bits: 10 baud
  // gives 11520.
  if (baud != 0 && (baud < 10 || baud > 115200)) {
    UartReportError(port, kPortBadBaud + kPortReported);
    return;
  }
  // The encoding tables have no entry for these; refuse rather than write garbage.
  if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    UartReportError(port, kPortBadArgument + kPortReported);
    return;
  }
  if (baud != 0) {
    // 300 baud gives 384, or 0x180, so the low latch gets 0x80 and the high latch 1.
    uint16_t divisor = uint16_t(115200 / baud);
    IntsOff off;
    outb(uint16_t(base + kLcr), kLcrDlab);
    outb(uint16_t(base + kDll), uint8_t(divisor));
    outb(uint16_t(base + kDlm), uint8_t(divisor >> 8));
    // Clears DLAB again before interrupts return, using the previous line control; the new format
    // is written below.
    outb(uint16_t(base + kLcr), port->lineControl);
    port->baud = baud;
  }
  port->lineControl = EncodeLine(parity, dataBits, stopBits);
  outb(uint16_t(base + kLcr), port->lineControl);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  // Reading these registers clears status, and any received byte, left from the old speed. A call
  // with baud 0 skips this, so a waiting byte is not thrown away.
  if (baud != 0) {
    port->lineStatus = inb(uint16_t(base + kLsr));
    port->modemStatus = inb(uint16_t(base + kMsr));
    inb(uint16_t(base + kRbr));
    inb(uint16_t(base + kIir));
  }
}

void UartGetModemLines(PortRec* port, bool& dtr, bool& rts) {
  uint8_t v = inb(uint16_t(port->base + kMcr));
  dtr = (v & kMcrDtr) != 0;
  rts = (v & kMcrRts) != 0;
  // Refreshes the shadow as well. UartOpenPort depends on this, because UartDeactivatePort writes
  // the shadow back to the chip.
  port->modemControl = v;
}

// Works from the chip outwards: stale conditions are cleared, the vector is set, the controller is
// unmasked, and OUT2, which gates the chip's interrupt onto the bus on a PC, comes last. Nothing
// can therefore arrive before its handler is in place.
void UartActivatePort(PortRec* port, bool setVector) {
  IntsOff off;
  uint16_t base = port->base;
  port->ierShadow = kIerNormal;
  outb(uint16_t(base + kIer), 0);
  outb(uint16_t(base + kIer), kIerNormal);
  port->lineStatus = inb(uint16_t(base + kLsr));
  port->modemStatus = inb(uint16_t(base + kMsr));
  inb(uint16_t(base + kRbr));
  inb(uint16_t(base + kIir));
  // The IRQ the port was opened with: a later change of the tables does not move it.
  uint8_t irq = port->irq;
  if (setVector) machine::SetIntVec(port->vector, UartSlotEntry(port->irqSlot));
  PicMask(irq, false, port);
  if (irq >= 8) {
    uint8_t imr = inb(kPic1Mask);
    outb(kPic1Mask, uint8_t(imr & ~kPicCascade));
  }
  uint8_t mcr = uint8_t(inb(uint16_t(base + kMcr)) | kMcrOut2);
  port->modemControl = mcr;
  outb(uint16_t(base + kMcr), mcr);
  // An idle transmitter makes the next queued byte start sending itself; without this it would
  // wait for a transmit interrupt that is not enabled.
  port->transmitterIdle = true;
  port->txInterruptOn = false;
}

// OUT2 and the enables go off before the pending conditions are read away, so none can be raised
// again. The null port passed to PicMask leaves the second-controller flag in the options
// unchanged, and the cascade input stays open for other devices.
void UartDeactivatePort(PortRec* port, bool restoreVector) {
  IntsOff off;
  uint16_t base = port->base;
  port->modemControl &= uint8_t(~kMcrOut2);
  outb(uint16_t(base + kMcr), port->modemControl);
  outb(uint16_t(base + kIer), 0);
  inb(uint16_t(base + kLsr));
  inb(uint16_t(base + kMsr));
  inb(uint16_t(base + kRbr));
  inb(uint16_t(base + kIir));
  PicMask(port->irq, true, nullptr);
  if (restoreVector) machine::SetIntVec(port->vector, port->saveArea.oldHandler);
}

void UartSavePortState(PortRec* port, PortSaveArea& area) {
  SaveUartState(port->base, area);
}

void UartRestorePortState(PortRec* port, const PortSaveArea& area) {
  uint16_t base = port->base;
  RestoreUartState(base, area);
  port->lineStatus = inb(uint16_t(base + kLsr));
  port->modemStatus = inb(uint16_t(base + kMsr));
  inb(uint16_t(base + kRbr));
  inb(uint16_t(base + kIir));
}

uint8_t UartGetLineStatus(PortRec* port) {
  port->lineStatus = inb(uint16_t(port->base + kLsr));
  return port->lineStatus;
}

// Returns the handler's copy instead of reading the chip, because a read clears the change flags
// that the handler accumulates there.
uint8_t UartGetModemStatus(PortRec* port) { return port->modemStatus; }

void UartClosePort(PortRec*& port);

// The caller's pointer stays null until everything has succeeded, and each failure frees what was
// obtained so far and leaves its reason in PortStatus. Buffer sizes must lie between 10 and 65521.
void UartOpenPort(PortRec*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
  PortStatus = 0;
  port = nullptr;
  if (comIndex > 7 || !InRange(inSize, 10, 65521) || !InRange(outSize, 10, 65521)) {
    PortStatus = kPortBadArgument;
    return;
  }
  void* rec = nullptr;
  void* in = nullptr;
  void* out = nullptr;
  if (!AllocBlock(rec, uint16_t(sizeof(PortRec))) || !AllocBlock(in, inSize) ||
      !AllocBlock(out, outSize)) {
    FreeBlock(out, outSize);
    FreeBlock(in, inSize);
    FreeBlock(rec, uint16_t(sizeof(PortRec)));
    PortStatus = kPortNoMemory;
    return;
  }
  PortRec* p = new (rec) PortRec();
  p->inBuf = static_cast<uint8_t*>(in);
  p->outBuf = static_cast<uint8_t*>(out);
  if (comIndex == 2 || comIndex == 3) ApplyCom34Mode(comIndex);
  p->base = UartBase[comIndex];
  p->vector = UartVector[comIndex];
  p->comIndex = comIndex;
  // Only the two 8259s exist: a line above 15 cannot be served.
  if (UartIrq[comIndex] > 15) {
    ReleasePort(p, inSize, outSize);
    PortStatus = kPortBadArgument;
    return;
  }
  if (!UartPresent(p->base)) {
    ReleasePort(p, inSize, outSize);
    PortStatus = kPortNoUart;
    return;
  }
  // Must come before the chip and its vector are changed, since UartClosePort restores from this
  // copy.
  SaveUartState(p->base, p->saveArea);
  // Entry and slot go together, so the slot's entry point finds its port in the entry.
  int entry = 0;
  // Entries are numbered from 1, so 0 means that none was free.
  for (int i = 1; i <= kOpenPortsSize; ++i) {
    if (!OpenPorts[i]) {
      entry = i;
      break;
    }
  }
  if (entry == 0 || entry > kUartSlots || UartSlotUsed[entry]) {
    ReleasePort(p, inSize, outSize);
    PortStatus = kPortNoSlot;
    return;
  }
  UartSlotUsed[entry] = true;
  p->tableIndex = uint8_t(entry);
  p->irqSlot = uint8_t(entry);
  // The handler looks the port up here, but the slot's entry point is put in the vector only by
  // UartActivatePort at the end, when the rings are ready.
  OpenPorts[entry] = p;

  p->swFlow = 0;
  p->hwRxLines = p->hwRxLevels = p->hwTxLines = p->hwTxLevels = 0;
  p->xonChar = 0x11;
  p->xoffChar = 0x13;
  p->xoffReceived = p->xoffSent = p->rxBlocked = false;
  p->txBlocked = 0;
  p->inSize = inSize;
  p->outSize = outSize;
  // Equal pointers with a zero count mean an empty ring; the end pointers are one past the last
  // byte, where the handler wraps.
  p->inHead = p->inTail = p->inBuf;
  p->inEnd = p->inBuf + inSize;
  p->outHead = p->outTail = p->outBuf;
  p->outEnd = p->outBuf + outSize;
  p->inCount = p->outCount = p->lostCount = 0;
  p->options = 0x0077;
  p->bufferedOutput = true;
  p->inputPeekable = true;
  p->transmitterIdle = true;
  p->txInterruptOn = false;
  p->breakReceived = false;
  p->closeProc = UartClosePort;
  p->errorHandler = NoOpErrorHandler;
  p->userData = nullptr;
  p->abortCheck = NeverAbort;

  // The handler leaves out its closing off-and-on of the interrupt enables on this chip.
  p->isOld8250 = DetectUartType(p->base, false) == kUart8250B;
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  UartGetLine(p, baud, parity, dataBits, stopBits, true);
  p->lineControl = 0;
  bool dtr, rts;
  UartGetModemLines(p, dtr, rts);
  // Must be set before the two calls below, which mask and unmask this line.
  p->irq = UartIrq[comIndex];
  UartDeactivatePort(p, false);
  UartActivatePort(p, true);
  port = p;
}

void UartClosePort(PortRec*& port) {
  if (!port) return;
  PortRec* p = port;
  uint16_t base = p->base;
  UartDeactivatePort(p, false);
  // Restoring the full state also puts the old vector back; the other branch does just that and
  // leaves the line settings as the program set them.
  if (p->options & kOptRestoreState) {
    RestoreUartState(base, p->saveArea);
  } else {
    machine::SetIntVec(p->vector, p->saveArea.oldHandler);
    outb(uint16_t(base + kMcr), uint8_t(inb(uint16_t(base + kMcr)) & ~kMcrOut2));
  }
  if (p->options & kOptDropOnClose) outb(uint16_t(base + kMcr), 0);
  inb(uint16_t(base + kLsr));
  inb(uint16_t(base + kMsr));
  inb(uint16_t(base + kRbr));
  inb(uint16_t(base + kIir));
  // Copied out because the record is about to be freed. The table entry is cleared first, so the
  // slot's entry point can no longer find the port.
  uint8_t entry = p->tableIndex;
  uint8_t slot = p->irqSlot;
  uint16_t inSize = p->inSize, outSize = p->outSize;
  if (slot >= 1 && slot <= kUartSlots) UartSlotUsed[slot] = false;
  if (entry >= 1 && entry <= kOpenPortsSize && OpenPorts[entry] == p) OpenPorts[entry] = nullptr;
  port = nullptr;
  ReleasePort(p, inSize, outSize);
}

void UartOpenPortSet(PortRec*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                     uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                     uint16_t options) {
  UartOpenPort(port, comIndex, inSize, outSize);
  if (PortStatus != 0) return;
  UartSetLine(port, baud, parity, dataBits, stopBits);
  if (PortStatus != 0) {
    // Keeps UartSetLine's code for the caller across the clean-up, which takes the port out of
    // both tables before freeing it.
    uint16_t status = PortStatus;
    PortRec* p = port;
    UartDeactivatePort(p, true);
    UartSlotUsed[p->irqSlot] = false;
    OpenPorts[p->tableIndex] = nullptr;
    port = nullptr;
    ReleasePort(p, inSize, outSize);
    PortStatus = status;
    return;
  }
  // The second-controller flag follows from the IRQ and was set by PicMask, so the caller's value
  // for it is ignored. Losing it would leave the second 8259 without its end-of-interrupt.
  port->options = uint16_t((options & ~kOptSecondPic) | (port->options & kOptSecondPic));
  if (options & kOptRaiseOnOpen) {
    port->modemControl |= kMcrDtr | kMcrRts;
    UartSetModemLines(port, true, true);
  } else {
    UartSetModemLines(port, false, false);
  }
}

// Zero leaves a value alone, and a missing IRQ or vector is worked out from the other: IRQ 10
// gives 0x72, vector 0x0B gives IRQ 3. A vector such as 5 wraps to IRQ 253, which UartOpenPort
// refuses. Ports already open keep the values they were opened with.
void UartSetUartAddress(uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector) {
  PortStatus = 0;
  if (comIndex > 7) {
    PortStatus = kPortBadArgument;
    return;
  }
  if (base != 0) UartBase[comIndex] = base;
  if (irq != 0) {
    UartIrq[comIndex] = irq;
    if (vector == 0) UartVector[comIndex] = uint8_t(irq < 8 ? irq + 8 : irq + 0x68);
  }
  if (vector != 0) {
    UartVector[comIndex] = vector;
    if (irq == 0) UartIrq[comIndex] = uint8_t(vector <= 0x0F ? vector - 8 : vector - 0x68);
  }
  // Stops the next open from replacing these values with the PS/2 or AT defaults.
  if (comIndex == 2 || comIndex == 3) Com34Mode = 3;
}

void UartExitHook() { rt::ExitProc = g_prev_exit; }

}  // namespace

// OUT2 is set on every call, because clearing it would cut off the port's interrupts. The shadow
// must match the register, since the handler flips bits in it and writes the result out.
void UartSetModemLines(PortRec* port, bool dtr, bool rts) {
  IntsOff off;  // the handler toggles modemControl for receive flow control
  port->modemControl = uint8_t(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  outb(uint16_t(port->base + kMcr), port->modemControl);
}

// PortStatus is set before the handler is called, so a handler can read it.
void UartReportError(PortRec* port, uint16_t code) {
  PortStatus = code;
  if (port && port->errorHandler && port->errorHandler != NoOpErrorHandler)
    port->errorHandler(port->userData, code);
}

// A BIOS model byte above 0xFC rules the machine out without a BIOS call. Otherwise the
// configuration table decides: model 0xF8 counts, and 0xFC counts with submodel 4 but not with 1.
bool IsPs2Machine() {
  if (machine::PeekB(machine::Linear(0xF000, 0xFFFE)) > 0xFC) return false;
  machine::Regs r;
  r.ah = 0xC0;
  // Cleared beforehand so that a BIOS that returns without setting them is seen as having no
  // table.
  r.es = 0;
  r.bx = 0;
  machine::Intr(0x15, r);
  if ((r.flags & machine::kFlagCarry) || (r.es == 0 && r.bx == 0)) return false;
  uint32_t table = machine::Linear(r.es, r.bx);
  uint8_t model = machine::PeekB(table + 2);
  uint8_t submodel = machine::PeekB(table + 3);
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

// Tells the chips apart by what they lack: the 8250B has no scratch register, and the others
// differ in the FIFO bits they show after a FIFO is requested. A FIFO that was already on stays
// on, but with its trigger level now at 14.
uint8_t DetectUartType(uint16_t base, bool checkPresence) {
  if (checkPresence && !UartPresent(base)) return kUartNone;
  uint8_t scr = inb(uint16_t(base + kScr));
  outb(uint16_t(base + kScr), 0xF0);
  if (inb(uint16_t(base + kScr)) != 0xF0) return kUart8250B;
  outb(uint16_t(base + kScr), scr);
  uint8_t before = inb(uint16_t(base + kIir));
  outb(uint16_t(base + kFcr), kFcrOn14);
  uint8_t after = inb(uint16_t(base + kIir));
  if ((before & kIirFifo) != kIirFifo) {  // it was off: leave it off
    outb(uint16_t(base + kFcr), kFcrOn);
    outb(uint16_t(base + kFcr), kFcrOff);
  }
  switch (after & kIirFifo) {
    case kIirFifo: return kUart16550A;
    case 0x80: return kUart16550;
    default: return kUart16450;  // 01 does not occur on these chips
  }
}

bool UartFifoOn(uint16_t base) { return (inb(uint16_t(base + kIir)) & kIirFifo) == kIirFifo; }

// The level is rounded down to one the chip offers: 10 gives 8, and below 4 gives the lowest.
void SetUartFifo(uint16_t base, bool on, uint8_t triggerLevel) {
  outb(uint16_t(base + kFcr), kFcrOn);
  if (!on) {
    outb(uint16_t(base + kFcr), kFcrOff);
    return;
  }
  uint8_t v = triggerLevel < 4    ? kFcrOn
              : triggerLevel < 8  ? kFcrOn4
              : triggerLevel < 14 ? kFcrOn8
                                  : kFcrOn14;
  outb(uint16_t(base + kFcr), v);
}

void SaveUartState(uint16_t base, PortSaveArea& area) {
  area.ier = inb(uint16_t(base + kIer));
  area.mcr = inb(uint16_t(base + kMcr));
  area.lcr = inb(uint16_t(base + kLcr));
  {
    IntsOff off;
    outb(uint16_t(base + kLcr), uint8_t(area.lcr | kLcrDlab));
    area.dll = inb(uint16_t(base + kDll));
    area.dlm = inb(uint16_t(base + kDlm));
    outb(uint16_t(base + kLcr), area.lcr);
  }
  area.fifo = 0;
  // Detection puts a FIFO that was off back to off, so this read still shows whether it was on
  // before.
  if (DetectUartType(base, false) == kUart16550A) area.fifo = inb(uint16_t(base + kIir));
  for (int i = 0; i < 8; ++i) {
    // The vector is found through the address tables; a base that is not in them leaves oldHandler
    // unchanged.
    if (UartBase[i] == base) {
      area.oldHandler = machine::GetIntVec(UartVector[i]);
      break;
    }
  }
}

void RestoreUartState(uint16_t base, const PortSaveArea& area) {
  outb(uint16_t(base + kIer), area.ier);
  outb(uint16_t(base + kMcr), area.mcr);
  {
    IntsOff off;
    outb(uint16_t(base + kLcr), uint8_t(area.lcr | kLcrDlab));
    outb(uint16_t(base + kDll), area.dll);
    outb(uint16_t(base + kDlm), area.dlm);
    outb(uint16_t(base + kLcr), area.lcr);
  }
  // The saved register tells only whether the FIFO was on, not its trigger level, so 8 is used.
  if (DetectUartType(base, false) == kUart16550A)
    SetUartFifo(base, (area.fifo & kIirFifo) == kIirFifo, 8);
  for (int i = 0; i < 8; ++i)
    if (UartBase[i] == base) machine::SetIntVec(UartVector[i], area.oldHandler);
}

// The driver's procedures, slot by slot.
constexpr PortOpsTable kUartOps = {
    .OpenPortSet = UartOpenPortSet,
    .OpenPort = UartOpenPort,
    .ClosePort = UartClosePort,
    .SetLine = UartSetLine,
    .GetLine = UartGetLine,
    .SetModemLines = UartSetModemLines,
    .GetModemLines = UartGetModemLines,
    .GetChar = UartGetChar,
    .PeekChar = UartPeekChar,
    .PutChar = UartPutChar,
    .StartTransmitter = UartStartTransmitter,
    .CharReady = UartCharReady,
    .TransmitReady = UartTransmitReady,
    .SendBreak = UartSendBreak,
    .ActivatePort = UartActivatePort,
    .DeactivatePort = UartDeactivatePort,
    .SavePortState = UartSavePortState,
    .RestorePortState = UartRestorePortState,
    .ReportError = UartReportError,
    .GetLineStatus = UartGetLineStatus,
    .GetModemStatus = UartGetModemStatus,
    .SetHardwareFlow = UartSetHardwareFlow,
    .HardwareFlowState = UartHardwareFlowState,
    .SetSoftwareFlow = UartSetSoftwareFlow,
    .SoftwareFlowState = UartSoftwareFlowState,
    .SetFlowChars = UartSetFlowChars,
    .GetBufferStatus = UartGetBufferStatus,
    .FlushBuffers = UartFlushBuffers,
    .SetUartAddress = UartSetUartAddress,
};

// Replaces the whole set at once, so later calls through PortOps reach this driver.
void InstallUartDriver() { PortOps = kUartOps; }

// Call it once: a second call would record UartExitHook as its own predecessor, losing the earlier
// exit procedure, and would mark slots of open ports as free.
void UartModuleInit() {
  InstallUartDriver();
  g_prev_exit = rt::ExitProc;
  rt::ExitProc = UartExitHook;
  for (bool& used : UartSlotUsed) used = false;
}

// The UART interrupt handler and the character procedures around it: input and output
// rings, hardware (DTR/RTS, CTS/DSR) and software (XON/XOFF) flow control, and the
// error accounting that the next GetChar reports.
#include "comm/uart_isr.h"

#include <cstddef>

#include "comm/uart_regs.h"
#include "machine/invariant.h"
#include "machine/io.h"

using machine::inb;
using machine::outb;
using namespace uart_reg;

bool UartSlotUsed[kUartSlots + 1];

namespace {

// A transmit holding register that stays full this long belongs to a line that is not
// taking data at all; the wait gives up rather than hang the machine.
constexpr int kThrePolls = 65536;
// A 16550A's transmit FIFO.
constexpr int kUartFifoSize = 16;

void SendFlowChar(PortRec* p, uint8_t b);

// One ring's pointers and count agree: both pointers inside the buffer, and the count is
// how far the write pointer is ahead of the read pointer (equal pointers: empty or full).
// As offsets from the buffer's start, each pointer is inside with one unsigned comparison:
// every byte queued or sent passes here.
inline void CheckRing(const uint8_t* buf, const uint8_t* end, const uint8_t* head, const uint8_t* tail,
               uint16_t count, uint16_t size) {
  if (!buf) return;  // a port being closed or not opened yet
  const size_t h = size_t(head - buf), t = size_t(tail - buf);
  VANTOR_INVARIANT(end == buf + size && count <= size && h < size && t < size);
  const size_t ahead = h >= t ? h - t : h + size - t;
  VANTOR_INVARIANT(ahead == (count == size ? 0u : count));
}

// Called after every change of a ring, on the ring that changed.
inline void CheckInRing(const PortRec* p) {
  CheckRing(p->inBuf, p->inEnd, p->inHead, p->inTail, p->inCount, p->inSize);
}
inline void CheckOutRing(const PortRec* p) {
  CheckRing(p->outBuf, p->outEnd, p->outHead, p->outTail, p->outCount, p->outSize);
}

void StoreReceived(PortRec* p, uint8_t iir) {
  uint16_t base = p->base;
  for (;;) {
    uint8_t ch = inb(uint16_t(base + kRbr));
    p->lastChar = ch;
    bool flowChar = false;
    if (p->swFlow & 0x02) {
      if (ch == p->xoffChar) {
        p->xoffReceived = true;
        flowChar = true;
      } else if (ch == p->xonChar) {
        p->xoffReceived = false;
        if (p->outCount != 0) UartSendNext(p);
        flowChar = true;
      }
    }
    if (!flowChar) {
      if ((p->swFlow & 0x01) && p->inCount >= p->xoffMark && !p->xoffSent) {
        p->xoffSent = true;
        SendFlowChar(p, p->xoffChar);  // ahead of any queued output
      }
      if (p->hwRxLines != 0 && p->inCount >= p->fullMark && !p->rxBlocked) {
        p->modemControl ^= p->hwRxLines;
        p->rxBlocked = true;
        outb(uint16_t(base + kMcr), p->modemControl);
      }
      if (p->inCount < p->inSize) {
        *p->inHead = ch;
        ++p->inCount;
        if (++p->inHead == p->inEnd) p->inHead = p->inBuf;
        CheckInRing(p);
      } else {
        ++p->lostCount;
        return;
      }
    }
    if (!(iir & kIirFifo)) return;
    uint8_t ls = inb(uint16_t(base + kLsr));
    p->lineStatus |= ls;
    if (!(ls & kLsrDr)) return;
  }
}

// Steps 1 and 2 of sending the next byte: whether the flow-control lines and XOFF let it go.
bool MaySend(PortRec* p) {
  if ((p->modemStatus ^ p->hwTxLevels) & p->hwTxLines) {
    p->txBlocked = 1;  // resumes from the modem status interrupt
    return false;
  }
  if (p->swFlow & 0x02) {
    p->txBlocked = 2;
    if (p->xoffReceived) return false;  // resumes when XON arrives
  }
  return true;
}

// After the first byte of a transmit interrupt on a 16550A: the rest of the FIFO's room,
// with no wait (the FIFO was empty when it asked). Flow control is asked once: nothing that
// moves it (the modem status interrupt, XON and XOFF arriving) runs while the handler
// fills the FIFO.
void FillFifo(PortRec* p) {
  if (p->outCount == 0 || p->txBlocked != 0 || !MaySend(p)) return;
  p->txBlocked = 0;
  uint16_t thr = uint16_t(p->base + kThr);
  for (int i = 1; i < kUartFifoSize && p->outCount != 0; ++i) {
    outb(thr, *p->outTail);
    --p->outCount;
    if (++p->outTail == p->outEnd) p->outTail = p->outBuf;
    CheckOutRing(p);
  }
}

void UartInterrupt(PortRec* p) {
  uint16_t base = p->base;
  uint8_t iir = inb(uint16_t(base + kIir));
  while (!(iir & kIirNone)) {
    switch ((iir >> kIirShift) & 3) {
      case kIirLine: {
        uint8_t ls = inb(uint16_t(base + kLsr));
        p->lineStatus |= ls;
        if (ls & kLsrBreak) p->breakReceived = true;
        break;
      }
      case kIirRxData:
        StoreReceived(p, iir);
        break;
      case kIirThre:
        p->transmitterIdle = true;
        p->lineStatus |= inb(uint16_t(base + kLsr));
        if (p->outCount != 0 && p->txBlocked == 0) {
          UartSendNext(p);
          // A working FIFO asks only once it is empty: it takes a FIFO's worth at once.
          if ((iir & kIirFifo) == kIirFifo) FillFifo(p);
        } else {
          outb(uint16_t(base + kIer), kIerNormal);
          p->ierShadow = kIerNormal;
          p->txInterruptOn = false;
        }
        break;
      default: {  // modem status: the change flags accumulate until a caller clears them
        uint8_t ms = inb(uint16_t(base + kMsr));
        p->modemStatus = uint8_t(ms | (p->modemStatus & kMsrDeltas));
        if (p->outCount != 0) UartSendNext(p);
        break;
      }
    }
    iir = inb(uint16_t(base + kIir));
  }
  if (p->options & kOptSecondPic) outb(kPic2Command, kPicEoi);
  outb(kPic1Command, kPicEoi);
  // The 8259 sees edges: a condition that arose while the handler ran makes a fresh
  // one when the enables go off and on again. The 8250B does not take this well.
  if (!p->isOld8250) {
    uint8_t ier = inb(uint16_t(base + kIer));
    outb(uint16_t(base + kIer), 0);
    outb(uint16_t(base + kIer), ier);
  }
}

// A flow character goes out at once; when the line is not taking data it goes first in
// the output ring instead, so the transmit interrupt sends it ahead of the queued output.
// Writing over the full holding register would lose the byte waiting there.
void SendFlowChar(PortRec* p, uint8_t b) {
  if (UartSendByte(p, b)) return;
  if (p->outCount >= p->outSize) {
    outb(uint16_t(p->base + kThr), b);  // no room anywhere: as the chip would
    return;
  }
  if (p->outTail == p->outBuf) p->outTail = p->outEnd;
  *--p->outTail = b;
  ++p->outCount;
  CheckOutRing(p);
  p->txBlocked = 0;
  outb(uint16_t(p->base + kIer), kIerSending);
  p->ierShadow = kIerSending;
  p->txInterruptOn = true;
  p->transmitterIdle = false;
}

template <int Slot>
void SlotEntry(machine::Regs&) {
  if (PortRec* p = OpenPorts[Slot]) UartInterrupt(p);
}

constexpr machine::IntHandler kSlotEntries[kUartSlots + 1] = {
    nullptr,       SlotEntry<1>, SlotEntry<2>, SlotEntry<3>, SlotEntry<4>,
    SlotEntry<5>, SlotEntry<6>, SlotEntry<7>, SlotEntry<8>,
};

}  // namespace

machine::IntHandler UartSlotEntry(int slot) {
  return (slot >= 1 && slot <= kUartSlots) ? kSlotEntries[slot] : nullptr;
}

bool UartSendByte(PortRec* p, uint8_t b) {
  if (p->txInterruptOn) p->transmitterIdle = false;
  for (int i = 0; i < kThrePolls; ++i) {
    uint8_t ls = inb(uint16_t(p->base + kLsr));
    // Reading the register clears its error bits: keep them for the next GetChar.
    p->lineStatus |= uint8_t(ls & kLsrErrors);
    if (ls & kLsrThre) {
      outb(uint16_t(p->base + kThr), b);
      return true;
    }
  }
  return false;
}

void UartSendNext(PortRec* p) {
  if (p->outCount == 0) return;  // nothing queued: never send a stale byte
  if (!MaySend(p)) return;
  outb(uint16_t(p->base + kIer), kIerSending);
  p->ierShadow = kIerSending;
  p->txInterruptOn = true;
  p->txBlocked = 0;
  // A byte the line cannot take yet stays queued: the transmit interrupt, enabled above,
  // sends it once the byte ahead of it has gone.
  if (!UartSendByte(p, *p->outTail)) {
    p->transmitterIdle = false;
    return;
  }
  --p->outCount;
  if (++p->outTail == p->outEnd) p->outTail = p->outBuf;
  CheckOutRing(p);
}

namespace {
// The rest of a PutChar that does more than queue the byte: a full ring, an idle
// transmitter to start, a port without buffered output.
__attribute__((noinline)) void PutCharAndMore(PortRec* p, uint8_t ch) {
  if (p->bufferedOutput) {
    if (p->outCount < p->outSize) {
      IntsOff off;
      *p->outHead = ch;
      ++p->outCount;
      if (++p->outHead == p->outEnd) p->outHead = p->outBuf;
      CheckOutRing(p);
      if (p->transmitterIdle) UartSendNext(p);
    } else {
      UartReportError(p, kPortBufferFull + kPortReported);
    }
    return;
  }
  if (inb(uint16_t(p->base + kLsr)) & kLsrThre)
    outb(uint16_t(p->base + kThr), ch);
  else
    UartReportError(p, kPortBufferFull + kPortReported);
}
}  // namespace

// The usual byte, a screen's worth of them for every interrupt: into the ring with
// interrupts off while the transmitter is busy. Nothing here is a safe point but the
// flag set again, where the interrupt that empties the FIFO may come.
void UartPutChar(PortRec* p, uint8_t ch) {
  PortStatus = 0;
  if (!p->bufferedOutput || p->outCount >= p->outSize || p->transmitterIdle) {
    PutCharAndMore(p, ch);
    return;
  }
  const bool was = machine::InterruptsEnabled();
  machine::Cli();
  *p->outHead = ch;
  ++p->outCount;
  if (++p->outHead == p->outEnd) p->outHead = p->outBuf;
  CheckOutRing(p);
  if (was) machine::Sti();
}

void UartStartTransmitter(PortRec* p) {
  IntsOff off;
  if (p->transmitterIdle) UartSendNext(p);
}

void UartGetChar(PortRec* p, uint8_t& ch) {
  PortStatus = 0;
  if (p->inCount == 0) {
    ch = 0xFF;
    UartReportError(p, kPortNoChar + kPortReported);
    PortStatus = kPortNoChar;
    return;
  }
  ch = *p->inTail;
  if (++p->inTail == p->inEnd) p->inTail = p->inBuf;
  --p->inCount;
  CheckInRing(p);
  {
    IntsOff off;
    uint16_t status = 0;
    if (p->lineStatus & kLsrOverrun)
      status = kPortOverrun;
    else if (p->lineStatus & kLsrParity)
      status = kPortParity;
    else if (p->lineStatus & kLsrFraming)
      status = kPortFraming;
    if (status != 0) p->lineStatus &= uint8_t(~kLsrErrorBits);
    if (status == 0 && p->lostCount != 0) {
      status = kPortBufferFull;
      p->lostCount = 0;
    }
    PortStatus = status;
  }
  if (PortStatus != 0) UartReportError(p, uint16_t(PortStatus + kPortReported));
  if (p->hwRxLines != 0 && p->rxBlocked && p->inCount < p->resumeMark) {
    IntsOff off;
    p->modemControl ^= p->hwRxLines;
    outb(uint16_t(p->base + kMcr), p->modemControl);
    p->rxBlocked = false;
  }
  if (p->swFlow != 0 && p->xoffSent && p->inCount < p->xonMark) {
    IntsOff off;
    p->xoffSent = false;
    SendFlowChar(p, p->xonChar);
  }
}

void UartPeekChar(PortRec* p, uint8_t& ch, uint16_t index) {
  PortStatus = 0;
  if (p->inCount < index) {
    ch = 0xFF;
    UartReportError(p, kPortNoChar + kPortReported);
    PortStatus = kPortNoChar;
  } else if (index > p->inSize || index == 0) {
    UartReportError(p, kPortNotPossible + kPortReported);
  } else {
    size_t off = size_t(p->inTail - p->inBuf) + index - 1;
    ch = p->inBuf[off % p->inSize];
  }
}

bool UartCharReady(PortRec* p) { return p->inCount > 0; }

bool UartTransmitReady(PortRec* p) {
  if (p->bufferedOutput) return p->outCount < p->outSize;
  return (inb(uint16_t(p->base + kLsr)) & kLsrThre) != 0;
}

void UartSendBreak(PortRec* p) {
  PortStatus = 0;
  uint16_t base = p->base;
  uint8_t lcr = inb(uint16_t(base + kLcr));
  IntsOff off;
  int polls = 0;
  while (polls < kThrePolls && !(inb(uint16_t(base + kLsr)) & kLsrThre)) ++polls;
  if (polls == kThrePolls) {
    // The line takes nothing: the break's zero byte would land on the byte waiting to go.
    UartReportError(p, kPortTimeout + kPortReported);
    return;
  }
  outb(uint16_t(base + kThr), 0);
  for (int i = 0; i < kThrePolls && !(inb(uint16_t(base + kLsr)) & kLsrThre); ++i) {}
  outb(uint16_t(base + kLcr), uint8_t(lcr | kLcrBreak));
  for (int i = 0; i < kThrePolls && !(inb(uint16_t(base + kLsr)) & kLsrTemt); ++i) {}
  outb(uint16_t(base + kLcr), lcr);
}

void UartSetHardwareFlow(PortRec* p, bool enable, uint16_t fullMark, uint16_t resumeMark,
                         uint8_t flowOptions) {
  PortStatus = 0;
  if (!enable) {
    p->hwRxLines = 0;
    p->hwTxLines = 0;
    return;
  }
  if (flowOptions == 0) {
    UartReportError(p, kPortNotPossible + kPortReported);
    return;
  }
  if ((flowOptions & 0x03) &&
      !(fullMark >= 10 && fullMark <= p->inSize && resumeMark >= 10 && resumeMark <= fullMark)) {
    UartReportError(p, kPortBadArgument + kPortReported);
    return;
  }
  uint8_t txLines = 0, txLevels = 0;
  if (flowOptions & 0x04) {
    txLines |= kMsrDsr;
    if (!(flowOptions & 0x40)) txLevels |= kMsrDsr;
  }
  if (flowOptions & 0x08) {
    txLines |= kMsrCts;
    if (!(flowOptions & 0x80)) txLevels |= kMsrCts;
  }
  uint8_t rxLines = 0, rxLevels = 0;
  if (flowOptions & 0x01) {
    rxLines |= kMcrDtr;
    if (!(flowOptions & 0x10)) rxLevels |= kMcrDtr;
  }
  if (flowOptions & 0x02) {
    rxLines |= kMcrRts;
    if (!(flowOptions & 0x20)) rxLevels |= kMcrRts;
  }
  IntsOff off;
  p->hwTxLines = txLines;
  p->hwTxLevels = txLevels;
  p->hwRxLines = rxLines;
  p->hwRxLevels = rxLevels;
  p->fullMark = fullMark;
  p->resumeMark = resumeMark;
}

uint8_t UartHardwareFlowState(PortRec* p) {
  if (p->hwRxLines == 0 && p->hwTxLines == 0) return 0;
  if (p->rxBlocked && p->txBlocked == 1) return 4;
  if (p->txBlocked == 1) return 2;
  if (p->rxBlocked) return 3;
  return 1;
}

void UartSetSoftwareFlow(PortRec* p, bool enable, uint16_t xoffMark, uint16_t xonMark,
                         uint8_t flowOptions) {
  PortStatus = 0;
  if (!enable) {
    p->swFlow = 0;
    return;
  }
  if ((flowOptions & 0x01) &&
      !(xoffMark >= 10 && xoffMark <= p->inSize && xonMark >= 10 && xonMark <= xoffMark)) {
    UartReportError(p, kPortBadArgument + kPortReported);
    return;
  }
  IntsOff off;
  p->swFlow = flowOptions;
  p->xoffMark = xoffMark;
  p->xonMark = xonMark;
  p->xoffReceived = false;
  p->xoffSent = false;
}

uint8_t UartSoftwareFlowState(PortRec* p) {
  if (p->swFlow == 0) return 0;
  if (p->xoffSent && p->xoffReceived) return 4;
  if (p->xoffSent) return 3;
  if (p->xoffReceived) return 2;
  return 1;
}

void UartSetFlowChars(PortRec* p, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  if (resume && p->xoffReceived) {
    p->xoffReceived = false;
    if (p->outCount > 0) UartStartTransmitter(p);
  }
  if (xonChar != xoffChar) {
    p->xonChar = xonChar;
    p->xoffChar = xoffChar;
  }
}

void UartGetBufferStatus(PortRec* p, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                         uint16_t& outUsed) {
  inFree = uint16_t(p->inSize - p->inCount);
  outFree = uint16_t(p->outSize - p->outCount);
  inUsed = p->inCount;
  outUsed = p->outCount;
}

void UartFlushBuffers(PortRec* p, bool input, bool output) {
  if (input) {
    {
      IntsOff off;
      p->inTail = p->inHead;
      p->inCount = 0;
    }
    if (p->rxBlocked) {
      p->rxBlocked = false;
      if (p->hwRxLines & kMcrDtr)
        UartSetModemLines(p, (p->hwRxLevels & kMcrDtr) != 0, (p->modemControl & kMcrRts) != 0);
      if (p->hwRxLines & kMcrRts)
        UartSetModemLines(p, (p->modemControl & kMcrDtr) != 0, (p->hwRxLevels & kMcrRts) != 0);
    }
    if (p->swFlow != 0 && p->xoffSent) {
      p->xoffSent = false;
      UartPutChar(p, p->xonChar);
    }
  }
  if (output) {
    IntsOff off;
    p->outTail = p->outHead;
    p->outCount = 0;
  }
}

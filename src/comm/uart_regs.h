// The 8250/16550 registers and the 8259 ports as the UART driver and its interrupt handler
// program them: offsets from the port's base address and the bits they use.
#pragma once

#include <cstdint>

namespace uart_reg {

// Register offsets. Offsets 0 and 1 are the divisor latch while LCR's DLAB is set.
constexpr uint16_t kRbr = 0;  // receive buffer (read)
constexpr uint16_t kThr = 0;  // transmit holding (write)
constexpr uint16_t kDll = 0;  // divisor latch, low byte
constexpr uint16_t kIer = 1;  // interrupt enable
constexpr uint16_t kDlm = 1;  // divisor latch, high byte
constexpr uint16_t kIir = 2;  // interrupt identification (read)
constexpr uint16_t kFcr = 2;  // FIFO control (write)
constexpr uint16_t kLcr = 3;  // line control
constexpr uint16_t kMcr = 4;  // modem control
constexpr uint16_t kLsr = 5;  // line status
constexpr uint16_t kMsr = 6;  // modem status
constexpr uint16_t kScr = 7;  // scratch (missing on an 8250B)

// Interrupt enable values the driver writes.
constexpr uint8_t kIerNormal = 0x0D;   // received data, line status, modem status
constexpr uint8_t kIerSending = 0x0F;  // the same and transmit holding register empty

// Interrupt identification.
constexpr uint8_t kIirNone = 0x01;  // no interrupt pending
constexpr int kIirShift = 1;        // (iir >> kIirShift) & 3 is the pending condition:
constexpr int kIirModem = 0;        //   modem status
constexpr int kIirThre = 1;         //   transmit holding register empty
constexpr int kIirRxData = 2;       //   received data, or the FIFO's character timeout
constexpr int kIirLine = 3;         //   line status
constexpr uint8_t kIirFifo = 0xC0;  // both set: a working FIFO is on; 0x80 alone: a 16550's

// FIFO control values.
constexpr uint8_t kFcrOff = 0x00;
constexpr uint8_t kFcrOn = 0x01;       // trigger level 1; written first to switch it on
constexpr uint8_t kFcrOn4 = 0x41;
constexpr uint8_t kFcrOn8 = 0x81;
constexpr uint8_t kFcrOn14 = 0xC1;

// Line control.
constexpr uint8_t kLcrStop2 = 0x04;  // two stop bits
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;   // divisor latch access

// Modem control.
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;  // gates the UART's interrupt line on a PC

// Line status.
constexpr uint8_t kLsrDr = 0x01;       // data ready
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThre = 0x20;     // transmit holding register empty
constexpr uint8_t kLsrTemt = 0x40;     // transmitter empty: the last bit is out
// The bits GetChar reports once; reading the register clears them on the chip.
constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming;
constexpr uint8_t kLsrErrors = kLsrErrorBits | kLsrBreak;

// Modem status.
constexpr uint8_t kMsrDeltas = 0x0B;  // change flags of CTS, DSR and DCD
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;

// The two 8259s: command and mask ports, the end of interrupt, IRQ 2 the cascade line.
constexpr uint16_t kPic1Command = 0x20;
constexpr uint16_t kPic1Mask = 0x21;
constexpr uint16_t kPic2Command = 0xA0;
constexpr uint16_t kPic2Mask = 0xA1;
constexpr uint8_t kPicEoi = 0x20;
constexpr uint8_t kPicCascade = 0x04;

}  // namespace uart_reg

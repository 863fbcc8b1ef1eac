// The UART driver's rings, flow control and interrupt handler: the PortOps procedures
// that move characters, and the eight interrupt-slot entry points.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "machine/cpu.h"

// Interrupts off for a register sequence or a change of state the handler shares; the
// flag comes back as it was.
struct IntsOff {
  bool was = machine::InterruptsEnabled();
  IntsOff() { machine::Cli(); }
  ~IntsOff() {
    if (was) machine::Sti();
  }
};

constexpr int kUartSlots = 8;
// Slot j (1..8) serves the port in OpenPorts entry j.
extern bool UartSlotUsed[kUartSlots + 1];
machine::IntHandler UartSlotEntry(int slot);

// Starts the next queued byte if flow control allows; with the port's interrupts off.
void UartSendNext(PortRec* port);
// Writes one byte to the transmit holding register once it is empty; false, with nothing
// written, when it stays full (the line has stopped taking data).
bool UartSendByte(PortRec* port, uint8_t b);

void UartGetChar(PortRec* port, uint8_t& ch);
void UartPeekChar(PortRec* port, uint8_t& ch, uint16_t index);
void UartPutChar(PortRec* port, uint8_t ch);
void UartStartTransmitter(PortRec* port);
bool UartCharReady(PortRec* port);
bool UartTransmitReady(PortRec* port);
void UartSendBreak(PortRec* port);
void UartSetHardwareFlow(PortRec* port, bool enable, uint16_t fullMark, uint16_t resumeMark,
                         uint8_t flowOptions);
uint8_t UartHardwareFlowState(PortRec* port);
void UartSetSoftwareFlow(PortRec* port, bool enable, uint16_t xoffMark, uint16_t xonMark,
                         uint8_t flowOptions);
uint8_t UartSoftwareFlowState(PortRec* port);
void UartSetFlowChars(PortRec* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
void UartGetBufferStatus(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                         uint16_t& outUsed);
void UartFlushBuffers(PortRec* port, bool input, bool output);
void UartSetModemLines(PortRec* port, bool dtr, bool rts);
void UartReportError(PortRec* port, uint16_t code);

// The abstract serial port: the port record, the driver operation table that one driver
// fills at a time, the global status word, and the generic operations written once
// against the table.
#pragma once

#include <cstdint>

#include "comm/timers.h"
#include "machine/cpu.h"

// Defines the contract between the serial drivers and their callers. A driver's open operation
// builds a port record, and callers pass that record back through the function pointers in
// PortOps. Results come back in PortStatus, one word for all ports, so it has to be read before
// the next operation overwrites it. The record mixes chip register copies, ring buffers and caller
// hooks, and parts of it are shared with the interrupt handler.
struct PortRec;

// Chip state as found at open, so that closing can put it back. SaveUartState fills it before the
// driver changes any settings.
struct PortSaveArea {
  uint8_t ier = 0, mcr = 0, lcr = 0, dll = 0, dlm = 0;
  // RestoreUartState looks only at the top two bits: both set means the FIFO was on.
  uint8_t fifo = 0;  // interrupt identification byte, recorded for a 16550A only
  machine::IntHandler oldHandler = nullptr;  // the handler found in the port's vector
};

using PortErrorHandler = void (*)(void* userData, uint16_t& code);
using PortAbortCheck = bool (*)();
using PortCloseProc = void (*)(PortRec*& port);

// Lives in a block from AllocBlock and is built there with placement new, which applies these
// defaults. The driver that opened it owns it and its two buffers.
struct PortRec {
  uint16_t base = 0;
  uint16_t options = 0;
  // The sizes must stay as they were at open, since closing passes them to FreeBlock. The counts
  // tell how many characters each ring holds.
  uint16_t inSize = 0, inCount = 0;
  uint16_t outSize = 0, outCount = 0;
  uint16_t lostCount = 0;
  uint16_t xoffMark = 0, xonMark = 0;
  uint16_t fullMark = 0, resumeMark = 0;
  int32_t baud = 0;
  // Ring pointers: head and tail both start at the buffer's first byte, and inEnd lies one past
  // its last, where a moving pointer has to wrap. The output ring is laid out alike.
  uint8_t* inBuf = nullptr;
  uint8_t* inHead = nullptr;
  uint8_t* inTail = nullptr;
  uint8_t* inEnd = nullptr;
  uint8_t* outBuf = nullptr;
  uint8_t* outHead = nullptr;
  uint8_t* outTail = nullptr;
  uint8_t* outEnd = nullptr;
  uint8_t comIndex = 0;
  // Vector and IRQ are copied from the address tables at open, so later table changes don't affect
  // an open port.
  uint8_t vector = 0;
  uint8_t irq = 0;
  uint8_t ierShadow = 0;
  // Index of this record in OpenPorts, counted from 1. The UART driver gives irqSlot the same
  // number.
  uint8_t tableIndex = 0;
  uint8_t irqSlot = 0;
  // Reading the chip's modem status register clears its change bits, so this copy is where they
  // survive until ReadModemStatus masks them.
  uint8_t modemStatus = 0;
  // Copy of the modem control register: 0x01 is DTR, 0x02 RTS and 0x08 OUT2. SetDtr and SetRts
  // rely on it for the line they don't change.
  uint8_t modemControl = 0;
  uint8_t lineStatus = 0;
  // Line control value without the divisor latch bit; UartSetLine writes it back after loading a
  // divisor.
  uint8_t lineControl = 0;
  uint8_t swFlow = 0;
  bool xoffReceived = false;
  bool xoffSent = false;
  uint8_t xonChar = 0x11, xoffChar = 0x13;
  bool breakReceived = false;
  bool transmitterIdle = true;
  bool bufferedOutput = false;
  bool txInterruptOn = false;
  bool inputPeekable = false;
  bool isOld8250 = false;
  // 0 none, 1 odd, 2 even, 3 mark, 4 space.
  uint8_t parity = 0;
  uint8_t dataBits = 8;
  uint8_t stopBits = 1;
  uint8_t lastChar = 0;
  uint8_t txBlocked = 0;
  uint8_t hwTxLevels = 0, hwTxLines = 0;
  uint8_t hwRxLevels = 0, hwRxLines = 0;
  bool rxBlocked = false;
  // Set by the opening driver, so the port can be closed correctly whichever set PortOps holds by
  // then.
  PortCloseProc closeProc = nullptr;
  PortErrorHandler errorHandler = nullptr;
  void* userData = nullptr;
  // Polled by TimedOutOrAborted during waits; returning true ends the wait with kPortAborted.
  PortAbortCheck abortCheck = nullptr;
  PortSaveArea saveArea;
};

// Status codes (base codes; reported ones carry 10000 on top).
constexpr uint16_t kPortOk = 0;
constexpr uint16_t kPortNoMemory = 8;
constexpr uint16_t kPortNoSlot = 2900;
constexpr uint16_t kPortOverrun = 2901;
constexpr uint16_t kPortParity = 2902;
constexpr uint16_t kPortFraming = 2903;
constexpr uint16_t kPortBufferFull = 2921;
constexpr uint16_t kPortNoChar = 2922;
constexpr uint16_t kPortTimeout = 2923;
constexpr uint16_t kPortAborted = 2926;
constexpr uint16_t kPortNoFossil = 2950;
constexpr uint16_t kPortFossilLineUnchanged = 8900;
constexpr uint16_t kPortBadArgument = 8901;
constexpr uint16_t kPortBadBaud = 8903;
constexpr uint16_t kPortNotPossible = 8904;
constexpr uint16_t kPortNoDriver = 8905;
constexpr uint16_t kPortNoUart = 8906;
constexpr uint16_t kPortBadParity = 8907;
constexpr uint16_t kPortNotSupported = 8911;
// Added when a code goes through ReportError: kPortBadBaud becomes 18903. Take the remainder by
// 10000 to compare with a base code.
constexpr uint16_t kPortReported = 10000;

// Option bits.
constexpr uint16_t kOptRestoreState = 0x0010;
constexpr uint16_t kOptDropOnClose = 0x0020;
constexpr uint16_t kOptRaiseOnOpen = 0x0040;
// Set while the port's IRQ is 8 or higher. SetPortOptions and ClearPortOptions leave it alone.
constexpr uint16_t kOptSecondPic = 0x1000;  // protected
constexpr uint16_t kOptFossilWait = 0x2000;
constexpr uint16_t kOptFossilRawFree = 0x4000;
constexpr uint16_t kOptFossilFixFree = 0x8000;

extern uint16_t PortStatus;

// Installing a driver overwrites entries one by one and does not clear the table first. An
// operation added here therefore needs an assignment in each driver set, or its pointer stays null
// or keeps leading into the previous driver.
struct PortOpsTable {
  void (*OpenPortSet)(PortRec*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                      uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                      uint16_t options);
  void (*OpenPort)(PortRec*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
  // Takes the pointer by reference so the driver can null it once the record is freed.
  void (*ClosePort)(PortRec*& port);
  void (*SetLine)(PortRec* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
  void (*GetLine)(PortRec* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                  uint8_t& stopBits, bool fromHardware);
  void (*SetModemLines)(PortRec* port, bool dtr, bool rts);
  void (*GetModemLines)(PortRec* port, bool& dtr, bool& rts);
  void (*GetChar)(PortRec* port, uint8_t& ch);
  void (*PeekChar)(PortRec* port, uint8_t& ch, uint16_t index);
  void (*PutChar)(PortRec* port, uint8_t ch);
  void (*StartTransmitter)(PortRec* port);
  bool (*CharReady)(PortRec* port);
  bool (*TransmitReady)(PortRec* port);
  void (*SendBreak)(PortRec* port);
  void (*ActivatePort)(PortRec* port, bool setVector);
  void (*DeactivatePort)(PortRec* port, bool restoreVector);
  void (*SavePortState)(PortRec* port, PortSaveArea& area);
  void (*RestorePortState)(PortRec* port, const PortSaveArea& area);
  void (*ReportError)(PortRec* port, uint16_t code);
  uint8_t (*GetLineStatus)(PortRec* port);
  uint8_t (*GetModemStatus)(PortRec* port);
  void (*SetHardwareFlow)(PortRec* port, bool enable, uint16_t fullMark, uint16_t resumeMark,
                          uint8_t flowOptions);
  uint8_t (*HardwareFlowState)(PortRec* port);
  void (*SetSoftwareFlow)(PortRec* port, bool enable, uint16_t xoffMark, uint16_t xonMark,
                          uint8_t flowOptions);
  uint8_t (*SoftwareFlowState)(PortRec* port);
  void (*SetFlowChars)(PortRec* port, uint8_t xonChar, uint8_t xoffChar, bool resume);
  void (*GetBufferStatus)(PortRec* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                          uint16_t& outUsed);
  void (*FlushBuffers)(PortRec* port, bool input, bool output);
  void (*SetUartAddress)(uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector);
};

extern PortOpsTable PortOps;

// The array has one element more than this, since entry 0 is unused and a tableIndex of 0 means no
// entry.
constexpr int kOpenPortsSize = 36;
extern PortRec* OpenPorts[kOpenPortsSize + 1];  // entries 1..36

// Convenience wrappers so callers read like the operation names.
inline void OpenPort(PortRec*& p, uint8_t idx, uint16_t in, uint16_t out) { PortOps.OpenPort(p, idx, in, out); }
inline void ClosePort(PortRec*& p) { PortOps.ClosePort(p); }
inline bool CharReady(PortRec* p) { return PortOps.CharReady(p); }
inline bool TransmitReady(PortRec* p) { return PortOps.TransmitReady(p); }
inline void GetChar(PortRec* p, uint8_t& ch) { PortOps.GetChar(p, ch); }
inline void PutChar(PortRec* p, uint8_t ch) { PortOps.PutChar(p, ch); }

void InstallNoPortDriver();
void NoOpErrorHandler(void* userData, uint16_t& code);
bool NeverAbort();

bool TimedOutOrAborted(PortRec* port, const TickTimer& timer);
void FlushInput(PortRec* port);
void FlushOutput(PortRec* port);
void DrainOutput(PortRec* port, int32_t ticks);
void EnableHardwareFlow(PortRec* port, uint16_t fullMark, uint16_t resumeMark, uint8_t flowOptions);
void SetDtr(PortRec* port, bool on);
void SetRts(PortRec* port, bool on);
uint8_t ReadModemStatus(PortRec* port, uint8_t keepMask);
bool CarrierDetected(PortRec* port);
bool TransmitterEmpty(PortRec* port);
void SetPortOptions(PortRec* port, uint16_t bits);
void ClearPortOptions(PortRec* port, uint16_t bits);
bool PortOptionsSet(PortRec* port, uint16_t bits);
uint16_t GetPortStatus();
// Operations such as HangUp store 0 first, so a code left by an earlier call isn't taken for
// theirs.
void SetPortStatus(uint16_t code);

// Module start-up: the no-port set, all OpenPorts entries null, the exit hook chained.
void NoPortModuleInit();
void PortOpsModuleInit();

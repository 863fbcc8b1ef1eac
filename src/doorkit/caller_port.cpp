// Opens the caller's port with the driver the drop file names and watches the carrier at
// start; closes it on the way out.
#include "doorkit/caller_port.h"

#include <algorithm>
#include <string>

#include "comm/fossil_driver.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "doorkit/time_slice.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/format.h"
#include "platform/log.h"

namespace {
// Receive flow marks for the usual 5000-byte ring. A smaller ring gets marks at the same
// shares of it: the fixed marks would not fit it, and the driver refuses marks beyond
// the ring, which left such a port without flow control. Above the full mark a fifth of
// the ring stays free, and at least two FIFOs' worth, for what the UART still delivers
// after RTS drops.
constexpr uint16_t kFlowFullMark = 4000;
constexpr uint16_t kFlowResumeMark = 500;
constexpr uint16_t kFlowLeastRoom = 32;
constexpr uint16_t kFlowLeastMark = 10;  // the driver's lowest mark
constexpr uint8_t kFlowRtsCts = 10;  // RTS carries receive flow, CTS gates sending
constexpr uint8_t kFifoTrigger = 8;
constexpr int32_t kBitsPerByte = 10;  // start, eight data bits, stop
constexpr int32_t kSlowestRate = 300;  // a port that reports no rate is taken as this slow
constexpr int32_t kStallTicks = 19;    // a second of the BIOS clock
}  // namespace

void PortStartFailure(const ShortStr& text, uint8_t code) {
  // A drop file that names a COM port the sysop gave no line: the usual mistake, said so.
  int com = DoorInfo.ComPort();
  std::string setting = "VANTOR_COM" + std::to_string(com);
  bool no_line = com >= 1 && com <= 8 && rt::MachineSetting(setting.c_str()).empty() &&
                 !(com == 1 && !DoorState.DropLine.empty());
  rt::LogAlert("port COM%d: %s (code %d)%s", com, text.Str().c_str(), int(code),
               no_line ? ("; no line is attached to it (" + setting + " is not set)").c_str() : "");
  rt::SetExitMeaning(code == 99 ? "no carrier when the door started" : "the port could not be opened");
  ConWriteStdLn("");
  ConWriteStdLn((text + "\a").View());
  ConWriteStdLn((ShortStr("Error code: ") + IntToStr(code, 0)).View());
  rt::Halt(code);
}

void OpenCallerPort() {
  DoorState.Port = nullptr;
  if (DoorInfo.PortDriver() == 3) {
    InstallFossilDriver();
    DoorState.UartDriver = false;
  } else {
    InstallUartDriver();
    DoorState.UartDriver = true;
  }
  // A COM port number outside 1-8 names no port index: refuse it rather than open one.
  uint8_t com = DoorInfo.ComPort();
  if (com < 1 || com > 8) PortStartFailure("Failed to open port...", uint8_t(kPortNoUart & 0xFF));
  uint8_t index = uint8_t(com - 1);

  uint8_t irq = BbsConfig.PortIrq();
  uint16_t base = BbsConfig.PortBase();
  if (irq != 0 && base != 0 && DoorState.UartDriver) {
    // IRQ 1 or above 15 has no vector entry: such an address is not used.
    if (irq >= 2 && irq <= 15)
      PortOps.SetUartAddress(index, base, irq, DoorState.IrqVector[irq - 2]);
  }
  if (DoorState.UartDriver) {
    uint16_t b = UartBase[index];
    DetectUartType(b, false);
    if (!UartFifoOn(b)) SetUartFifo(b, true, kFifoTrigger);
  }

  OpenPort(DoorState.Port, index, DoorState.PortInSize, DoorState.PortOutSize);
  if (PortStatus != 0) PortStartFailure("Failed to open port...", uint8_t(PortStatus & 0xFF));
  if (DoorState.CarrierCheck && !CarrierDetected(DoorState.Port))
    PortStartFailure("No carrier...", 99);

  if (!DoorState.UartDriver) SetPortOptions(DoorState.Port, kOptFossilWait | kOptFossilFixFree);
  SetDtr(DoorState.Port, true);
  SetRts(DoorState.Port, true);
  int ring = DoorState.PortInSize;
  int full = std::clamp(ring - std::max(ring / 5, int(kFlowLeastRoom)), int(kFlowLeastMark),
                        int(kFlowFullMark));
  int resume = std::clamp(ring / 10, int(kFlowLeastMark), int(kFlowResumeMark));
  EnableHardwareFlow(DoorState.Port, uint16_t(full), uint16_t(std::min(resume, full)),
                     kFlowRtsCts);
  CreateModem(DoorState.Modem, DoorState.Port);
  if (PortOptionsSet(DoorState.Port, kOptDropOnClose)) ClearPortOptions(DoorState.Port, kOptDropOnClose);
}

void CloseCallerPort() {
  ClosePort(DoorState.Port);
  DoorState.Port = nullptr;
  DoorState.CarrierCheck = false;
}

void DeliverQueuedOutput() {
  PortRec* port = DoorState.Port;
  if (DoorState.LocalMode || !port) return;
  auto queued = [port] {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    PortOps.GetBufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outUsed;
  };
  uint16_t bytes = queued();
  if (!CarrierDetected(port) || (bytes == 0 && TransmitterEmpty(port))) return;
  int32_t rate = port->baud > 0 ? port->baud : kSlowestRate;
  // The bytes' time at the line's rate plus a second, in ticks (18.2 a second), rounded up.
  int64_t ms = int64_t(bytes + 1) * kBitsPerByte * 1000 / rate + 1000;
  TickTimer t, stall;
  StartTimer(t, int32_t((ms * 182 + 9999) / 10000));
  // A caller who takes nothing for that second (one who stopped reading) is not waited for.
  StartTimer(stall, kStallTicks);
  while (CarrierDetected(port) && (bytes != 0 || !TransmitterEmpty(port)) && !TimerExpired(t) &&
         !TimerExpired(stall)) {
    ReleaseTimeSlice();
    uint16_t now = queued();
    if (now < bytes) StartTimer(stall, kStallTicks);
    bytes = now;
  }
}

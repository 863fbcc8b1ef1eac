// The machine's serial hardware: the UARTs at the COM addresses, on the interrupt
// controllers, with the lines VANTOR_COM1..8 name. The FOSSIL service and tests reach
// them here.
#pragma once

#include <memory>

#include "machine/line_backend.h"
#include "machine/pic.h"
#include "machine/uart.h"

namespace machine {

constexpr int kComPorts = 8;
// Base address and IRQ of COM1..COM8 as the machine wires them.
constexpr uint16_t kComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                          0x4220, 0x4228, 0x5220, 0x5228};
constexpr int kComIrq[kComPorts] = {4, 3, 4, 3, 3, 3, 3, 3};

namespace detail {
extern Uart* g_serial_uarts[kComPorts];
}  // namespace detail

// The UART of COM(index+1), or null when that port has no chip. Inline: the FOSSIL service
// checks its line against the chip's on every request.
inline Uart* SerialUart(int index) {
  return (index >= 0 && index < kComPorts) ? detail::g_serial_uarts[index] : nullptr;
}
// Replaces the line of COM(index+1) (creating its UART if needed); null detaches.
void SerialAttachLine(int index, std::unique_ptr<LineEndpoint> line);
UartKind SerialUartKind();
// Who is at the far end of COM(index+1)'s line (LineEndpoint::PeerText); empty without one.
std::string SerialLinePeer(int index);
// The caller's window height told over COM(index+1)'s telnet line; 0 when not told.
int SerialLineWindowRows(int index);

}  // namespace machine

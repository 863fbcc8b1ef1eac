// The I/O port bus of the emulated PC: devices claim port ranges; IN and OUT reach them.
// Every port access is a safe point, so a pending hardware interrupt is delivered right
// after the access when the interrupt flag is set.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

namespace machine {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t IoRead(uint16_t port) = 0;
  virtual void IoWrite(uint16_t port, uint8_t value) = 0;
};

// Claims ports first .. first+count-1 (replacing any earlier claim on them).
void IoRegister(uint16_t first, uint16_t count, IoDevice* dev);
// Releases every port the device claimed.
void IoUnregister(IoDevice* dev);

namespace detail {
extern IoDevice* g_ports[0x10000];
}  // namespace detail

// A port nobody claims reads 0xFF (the floating bus) and ignores writes. Inline: the
// serial drivers make several accesses for every byte they move.
inline uint8_t inb(uint16_t port) {
  IoDevice* d = detail::g_ports[port];
  uint8_t v = d ? d->IoRead(port) : 0xFF;
  DeliverInterrupts();
  return v;
}

inline void outb(uint16_t port, uint8_t value) {
  if (IoDevice* d = detail::g_ports[port]) d->IoWrite(port, value);
  DeliverInterrupts();
}
uint16_t inw(uint16_t port);
void outw(uint16_t port, uint16_t value);

}  // namespace machine

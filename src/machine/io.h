// The I/O port bus of the emulated PC: devices claim port ranges; IN and OUT reach them.
// Every port access is a safe point, so a pending hardware interrupt is delivered right
// after the access when the interrupt flag is set.
#pragma once

#include <cstdint>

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

// A port nobody claims reads 0xFF (the floating bus) and ignores writes.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
uint16_t inw(uint16_t port);
void outw(uint16_t port, uint16_t value);

}  // namespace machine

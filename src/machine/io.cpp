// Port bus: one flat table of 64K device pointers, looked up on every access.
#include "machine/io.h"

#include "machine/cpu.h"

namespace machine {

namespace {
IoDevice* g_ports[0x10000];
}

void IoRegister(uint16_t first, uint16_t count, IoDevice* dev) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) g_ports[p] = dev;
}

void IoUnregister(IoDevice* dev) {
  for (IoDevice*& d : g_ports)
    if (d == dev) d = nullptr;
}

uint8_t inb(uint16_t port) {
  IoDevice* d = g_ports[port];
  uint8_t v = d ? d->IoRead(port) : 0xFF;
  DeliverInterrupts();
  return v;
}

void outb(uint16_t port, uint8_t value) {
  if (IoDevice* d = g_ports[port]) d->IoWrite(port, value);
  DeliverInterrupts();
}

uint16_t inw(uint16_t port) {
  uint8_t lo = inb(port);
  uint8_t hi = inb(uint16_t(port + 1));
  return uint16_t(lo | (hi << 8));
}

void outw(uint16_t port, uint16_t value) {
  outb(port, uint8_t(value));
  outb(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace machine

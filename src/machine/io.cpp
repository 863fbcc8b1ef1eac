// Port bus: one flat table of 64K device pointers, looked up on every access.
#include "machine/io.h"

#include <algorithm>
#include <vector>

#include "machine/cpu.h"

namespace machine {

namespace detail {
IoDevice* g_ports[0x10000];
}  // namespace detail

namespace {
using detail::g_ports;

// The claims made, so that releasing a device visits only its own ports.
struct Claim {
  uint16_t first;
  uint32_t end;
  IoDevice* dev;
};
// Never destroyed: devices that are globals release their claims from their destructors
// at exit, after a function-local vector made later would already be gone.
std::vector<Claim>& Claims() {
  static auto* v = new std::vector<Claim>;
  return *v;
}
}  // namespace

void IoRegister(uint16_t first, uint16_t count, IoDevice* dev) {
  uint32_t end = std::min<uint32_t>(uint32_t(first) + count, 0x10000);
  for (uint32_t p = first; p < end; ++p) g_ports[p] = dev;
  Claims().push_back({first, end, dev});
}

void IoUnregister(IoDevice* dev) {
  auto& claims = Claims();
  for (const Claim& c : claims) {
    if (c.dev != dev) continue;
    for (uint32_t p = c.first; p < c.end; ++p)
      if (g_ports[p] == dev) g_ports[p] = nullptr;  // a later claim by another stays
  }
  claims.erase(std::remove_if(claims.begin(), claims.end(),
                              [dev](const Claim& c) { return c.dev == dev; }),
               claims.end());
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

// The modem record of the caller's port, and hang-up by dropping DTR.
#pragma once

#include <cstdint>

#include "comm/port.h"

struct ModemRec {
  PortRec* port = nullptr;
  int32_t connectBaud = 0;
};

// DTR is held low this many ticks (about 440 ms) to hang up.
constexpr int32_t kHangUpTicks = 8;

void CreateModem(ModemRec*& modem, PortRec* port);
void DisposeModem(ModemRec* modem);
void HangUp(ModemRec* modem);

// Modem record and hang-up.
#include "comm/modem.h"

#include <new>

#include "comm/helpers.h"

void CreateModem(ModemRec*& modem, PortRec* port) {
  SetPortStatus(0);
  modem = nullptr;
  void* p = nullptr;
  if (!AllocBlock(p, sizeof(ModemRec))) {
    PortOps.ReportError(port, kPortNoMemory);
    return;
  }
  modem = new (p) ModemRec;
  modem->port = port;
  modem->connectBaud = 0;
}

void DisposeModem(ModemRec* modem) {
  if (!modem) return;
  void* p = modem;
  FreeBlock(p, sizeof(ModemRec));
}

void HangUp(ModemRec* modem) {
  // A record that could not be created has no port to drop: skipping is the safe choice.
  if (!modem) return;
  SetPortStatus(0);
  SetDtr(modem->port, false);
  DelayTicks(kHangUpTicks);
  SetDtr(modem->port, true);
  modem->connectBaud = 0;
}

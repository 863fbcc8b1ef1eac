// A caller's line as a port driver, for the door-core tests and the fuzz targets that run
// door code: no UART and no endpoint, only the bytes each way and the carrier.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "comm/port.h"
#include "doorkit/door_state.h"

// Bytes the door sends collect in `sent`; bytes queued in `incoming` are what the caller
// types. Install makes it the port of a remote door with the carrier checked.
struct FakeLine {
  static inline std::string sent;
  static inline std::deque<uint8_t> incoming;
  static inline bool carrier = true;
  static inline PortRec port;

  static void Install() {
    sent.clear();
    incoming.clear();
    carrier = true;
    port = PortRec();
    PortOps.PutChar = [](PortRec*, uint8_t ch) { sent.push_back(char(ch)); };
    PortOps.TransmitReady = [](PortRec*) { return true; };
    PortOps.CharReady = [](PortRec*) { return !incoming.empty(); };
    PortOps.GetChar = [](PortRec*, uint8_t& ch) {
      PortStatus = 0;
      if (incoming.empty()) {
        ch = 0xFF;
        PortStatus = kPortNoChar;
        return;
      }
      ch = incoming.front();
      incoming.pop_front();
    };
    PortOps.GetModemStatus = [](PortRec*) -> uint8_t { return carrier ? 0x80 | 0x30 : 0x30; };
    PortOps.GetLineStatus = [](PortRec*) -> uint8_t { return 0x60; };
    PortOps.FlushBuffers = [](PortRec*, bool in, bool) {
      if (in) incoming.clear();
    };
    PortOps.ClosePort = [](PortRec*& p) { p = nullptr; };
    PortOps.SetModemLines = [](PortRec* p, bool dtr, bool rts) {
      p->modemControl = uint8_t((dtr ? 1 : 0) | (rts ? 2 : 0));
    };
    DoorState.Port = &port;
    DoorState.LocalMode = false;
    DoorState.CarrierCheck = true;
  }
  static void Type(const std::string& s) {
    for (char c : s) incoming.push_back(uint8_t(c));
  }
};

// The line backend: a serial line's far end as a chip model (the UART, a FOSSIL port)
// sees it. The Linux side implements it over descriptors; the chips use
// a line only through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

class TelnetCodec;

// Modem-status lines, at their bit positions in the UART's modem status register.
constexpr uint8_t kLineCts = 0x10;
constexpr uint8_t kLineDsr = 0x20;
constexpr uint8_t kLineRi = 0x40;
constexpr uint8_t kLineDcd = 0x80;

class LineEndpoint {
 public:
  virtual ~LineEndpoint() = default;

  // Takes up to max bytes that have arrived from the line; never blocks.
  virtual size_t Receive(uint8_t* buf, size_t max) = 0;
  // Offers n bytes to the line; returns how many it took (0: the line is busy). With no
  // connection the bytes are taken and dropped, as on a line without carrier.
  virtual size_t Send(const uint8_t* data, size_t n) = 0;
  // Bytes taken by Send that have not yet left for the peer.
  virtual bool SendPending() const = 0;
  // Bytes taken that wait because the peer refused them when last offered (its queue is
  // full): what keeps a chip's transmitter busy. Bytes only gathered for one write do not.
  virtual bool SendHeld() const { return SendPending(); }
  // Moves taken bytes on toward the peer as far as it accepts them now.
  virtual void Flush() = 0;
  // Waits up to timeout_ms for every taken byte to leave (used at shutdown).
  virtual void Drain(int timeout_ms) = 0;
  // Waits for every taken byte to leave, at most the time they take at the line's rate
  // (the last one set with SetLineFormat) plus a second.
  virtual void DrainAtLineRate() { Drain(1000); }

  virtual bool Connected() const = 0;
  // Ends the connection (the caller is hung up), once the bytes taken have gone out
  // (DrainAtLineRate); a TCP peer gets them before the end of the connection.
  virtual void HangUp() = 0;

  // The chip's DTR and RTS outputs. Dropping DTR hangs the line up.
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // CTS, DSR, RI and DCD as kLine* bits.
  virtual uint8_t ModemLines() = 0;
  // Whether those lines can change without the line telling the idle wait (a tty's modem
  // wires): a wait for one of them looks again after a while instead of sleeping.
  virtual bool LinesChangeUnseen() const { return false; }
  // Bit rate and the chip's line-control value (data bits, stop bits, parity).
  virtual void SetLineFormat(uint32_t /*baud*/, uint8_t /*lcr*/) {}
  // The bit rate the line runs at, when it has one (a tty); 0 otherwise.
  virtual uint32_t LineBaud() const { return 0; }
  // The data bits, stop bits and parity the line runs with, as the low six bits of the
  // chip's line-control value, when it has them (a tty); -1 otherwise.
  virtual int LineControl() const { return -1; }
  virtual void SendBreak() {}

  // False when a Receive now would certainly find nothing (the line found it empty and no
  // poll has reported input since): a service asked many times between idle passes skips
  // the call. A line that cannot tell always answers true.
  bool MayReceive() const { return may_receive_; }

  // What the user wants to be woken for: bytes to receive (only while it has room for
  // them, so a full chip becomes backpressure on the peer) and space to send.
  virtual void WantReceive(bool on) = 0;
  // Called from the machine's idle wait when data, space or the connection changed.
  void SetListener(void (*fn)(void* ctx), void* ctx) {
    listener_ = fn;
    listener_ctx_ = ctx;
  }

  // TCP listeners: the port bound (useful with port 0); 0 for other lines.
  virtual uint16_t LocalPort() const { return 0; }

  // A listener nobody has called yet waits here for its one caller, once: the program
  // opening the port is the host answering the phone. Interrupts and devices are still
  // served meanwhile, a termination request ends the program and Ctrl-Break gives up
  // (the port then has no carrier). Other lines return at once.
  virtual void AwaitCaller() {}

  // The line's telnet layer (what the caller's client told it), or null.
  virtual const TelnetCodec* Telnet() const { return nullptr; }
  // Who is at the far end, for the log: the peer's address, a tty's path; empty before a
  // listener's caller comes.
  virtual std::string PeerText() const { return std::string(); }
  // The caller's window height as its telnet client told it; 0 when not told.
  virtual int WindowRows() const { return 0; }

 protected:
  void Notify() {
    if (listener_) listener_(listener_ctx_);
  }
  void SetMayReceive(bool may) { may_receive_ = may; }

 private:
  void (*listener_)(void*) = nullptr;
  void* listener_ctx_ = nullptr;
  bool may_receive_ = true;
};

// Offers the line what it holds, as a chip does at each pass. The kernel reports room only
// once half its queue has gone, so output the line refused is offered again soon (the wait
// is asked to end by then): a caller who reads slowly is not held to one try a slice.
void FlushLineAndRetry(LineEndpoint& line);

}  // namespace machine

// The 8250/16450/16550/16550A UART as the serial driver programs it. The chip side is
// the datasheet's register set; the line side is a LineEndpoint, so the UART never
// touches a file descriptor.
#pragma once

#include <cstdint>

#include "machine/line_backend.h"
#include "machine/io.h"
#include "machine/pic.h"

namespace machine {

enum class UartKind : uint8_t {
  k8250B,   // no scratch register, no FIFO
  k16450,   // scratch register, no FIFO
  k16550,   // FIFO bits show, but the FIFO does not work: behaves as a 16450
  k16550A,  // working 16-byte FIFOs: receive with trigger levels, and transmit
};

// Register offsets from the base address.
constexpr uint8_t kUartRbr = 0, kUartThr = 0, kUartDll = 0;
constexpr uint8_t kUartIer = 1, kUartDlm = 1;
constexpr uint8_t kUartIir = 2, kUartFcr = 2;
constexpr uint8_t kUartLcr = 3, kUartMcr = 4, kUartLsr = 5, kUartMsr = 6, kUartScr = 7;

constexpr uint8_t kIerRda = 0x01;   // received data available
constexpr uint8_t kIerThre = 0x02;  // transmit holding register empty
constexpr uint8_t kIerRls = 0x04;   // receiver line status
constexpr uint8_t kIerMsr = 0x08;   // modem status

constexpr uint8_t kIirNoInt = 0x01;
constexpr uint8_t kIirMsr = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirRda = 0x04;
constexpr uint8_t kIirRls = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;   // FIFO below its trigger level with data in it
constexpr uint8_t kIirFifoOn = 0xC0;    // 16550A with the FIFO enabled
constexpr uint8_t kIirFifoBroken = 0x80;  // 16550 with the FIFO "enabled"

constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrRxReset = 0x02;
constexpr uint8_t kFcrTxReset = 0x04;

constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;  // divisor latch access

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;  // gates the interrupt output onto the IRQ line
constexpr uint8_t kMcrLoop = 0x10;

constexpr uint8_t kLsrDr = 0x01;    // data ready
constexpr uint8_t kLsrOe = 0x02;    // overrun
constexpr uint8_t kLsrPe = 0x04;    // parity error
constexpr uint8_t kLsrFe = 0x08;    // framing error
constexpr uint8_t kLsrBi = 0x10;    // break
constexpr uint8_t kLsrThre = 0x20;  // transmit holding register empty
constexpr uint8_t kLsrTemt = 0x40;  // transmitter empty (nothing left to go out)
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdsr = 0x02;
constexpr uint8_t kMsrTeri = 0x04;  // trailing edge of ring
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrDeltas = 0x0F;

class Uart : public IoDevice {
 public:
  static constexpr int kFifoSize = 16;
  // The transmitter's clock between idle passes is the machine's safe points: what the
  // holding register or FIFO took goes to the line this many after the first byte, as a
  // real one empties while the program goes on. So the driver's ring drains without the
  // driver looking at the chip, in runs of a ring's worth per interrupt rather than one
  // byte each (an interrupt a byte would cost the line three quarters of its speed).
  static constexpr int kTxSafePoints = 1024;

  Uart(UartKind kind, uint16_t base, int irq, PicPair* pic);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  uint8_t Read(uint8_t offset);
  void Write(uint8_t offset, uint8_t value);
  uint8_t IoRead(uint16_t port) override { return Read(uint8_t((port - base_) & 7)); }
  // A handler fills the transmit FIFO a byte an access: that write goes straight in.
  void IoWrite(uint16_t port, uint8_t value) override {
    if (port == base_ && !(lcr_ & kLcrDlab)) {
      if (!AppendToFifo(value)) WriteThr(value);
      return;
    }
    Write(uint8_t((port - base_) & 7), value);
  }

  // Connects the line side (not owned; null = nothing attached, no carrier).
  void Attach(LineEndpoint* line);
  LineEndpoint* line() const { return line_; }

  // Moves bytes between line and chip and samples the modem lines. Runs when the line
  // reports a change and on every idle pass. The transmitter also settles at the
  // machine's safe points (AddSettleFn), so LSR shows it empty whenever the line took
  // its bytes.
  void Service();
  // Hands the line what the transmitter still holds (before the line is drained at exit).
  void FlushTransmitter();

  // A character arriving with receive-error bits (parity, framing, break), as from a
  // noisy line. A character that finds no room overruns.
  void InjectReceived(uint8_t ch, uint8_t lsrErrors);

  // Moves the chip's interrupt output to another IRQ line (the card's jumper).
  void SetIrq(int irq);

  UartKind kind() const { return kind_; }
  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t ier() const { return ier_; }
  uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
  bool fifoEnabled() const { return fifo_on_; }
  int rxTrigger() const { return trigger_; }
  int rxCount() const { return rx_count_; }
  bool irqRaised() const { return irq_raised_; }

 private:
  bool FifoWorks() const { return fifo_on_ && kind_ == UartKind::k16550A; }
  bool HasFifoControl() const { return kind_ == UartKind::k16550 || kind_ == UartKind::k16550A; }
  int RxRoom() const;
  void PushRx(uint8_t ch, uint8_t errors);
  uint8_t PopRx();
  void PullFromLine();
  int TxRoom() const { return (FifoWorks() ? kFifoSize : 1) - tx_count_; }
  void TryTransmit();
  void WriteThr(uint8_t value);
  // The usual THR write, inline: a working FIFO that holds bytes and has room beyond this
  // one, while no interrupt condition is pending and the output is low, takes the byte and
  // nothing else moves (WriteThr would do no more). False: WriteThr's to take.
  bool AppendToFifo(uint8_t value) {
    if (tx_count_ <= 0 || tx_count_ >= kFifoSize - 2 || thre_pending_ || irq_raised_ ||
        !FifoWorks())
      return false;
    tx_[tx_count_++] = value;
    RequestSettle(kTxSafePoints);
    return true;
  }
  // Time has passed since the last THR write: the transmitter has moved what it holds on.
  bool Settle() {
    if (tx_count_ == 0) return false;
    TryTransmit();
    return true;
  }
  void SampleModemLines();
  void LineFormatChanged();
  uint8_t ComputeIir() const;
  void CheckInvariants(bool level) const;
  void UpdateIrq();  // every state change ends here
  static void OnLineEvent(void* ctx);
  static void OnSafePoint(void* ctx, bool idle);

  UartKind kind_;
  uint16_t base_;
  int irq_;
  PicPair* pic_;
  LineEndpoint* line_ = nullptr;

  // Registers, named as in the datasheet.
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;                       // 8 data bits, no parity, 1 stop bit
  uint8_t mcr_ = kMcrDtr | kMcrRts | kMcrOut2;  // as the host left the line
  uint8_t lsr_ = kLsrThre | kLsrTemt;        // error bits accumulate here until LSR is read
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 1, dlm_ = 0;                // 115200 bit/s

  // The transmit holding register, or the 16550A's transmit FIFO: bytes the line has not
  // taken yet. Writes in a row fill it and it goes to the line when full or at the next
  // access of any other kind, as a real FIFO empties while the driver does something else.
  uint8_t tx_[kFifoSize] = {};
  int tx_count_ = 0;
  uint64_t tx_moved_ = 0;  // bytes the line has taken
  // The shift register took a byte and the safe points standing for its time have not run
  // out. It is not seen in TEMT: the line has the byte.
  bool shifting_ = false;
  bool shift_run_ = false;  // ... and the FIFO's bytes since then are the same run
  bool thre_pending_ = false;  // the THRE interrupt condition (cleared by IIR read or THR write)
  bool timeout_pending_ = false;
  bool fifo_on_ = false;
  int trigger_ = 1;
  uint8_t rx_[kFifoSize] = {};
  int rx_head_ = 0, rx_count_ = 0;
  uint8_t rbr_ = 0;          // last character delivered (an empty FIFO reads it again)
  bool irq_raised_ = false;
  bool last_dtr_ = true, last_rts_ = true;
  uint32_t last_baud_ = 0;
  uint8_t last_line_lcr_ = 0xFF;
};

namespace detail {
extern uint32_t g_uart_line_changes;
}  // namespace detail
// Counts every change of which line a UART has (attached, detached, a chip made or gone):
// a service that took a chip's line over looks again only when this moved.
inline uint32_t UartLineChanges() { return detail::g_uart_line_changes; }

// Bit rate for a divisor of the 1.8432 MHz clock (115200 / divisor; 0 counts as 65536).
uint32_t UartBaud(uint16_t divisor);

}  // namespace machine

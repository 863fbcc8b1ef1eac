// The 16550 family: register decoding, receive FIFO, transmit holding register, modem
// lines, and the one function that decides the interrupt line.
#include "machine/uart.h"

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/invariant.h"

namespace machine {

uint32_t detail::g_uart_line_changes = 0;

uint32_t UartBaud(uint16_t divisor) { return 115200u / (divisor ? divisor : 65536u); }

Uart::Uart(UartKind kind, uint16_t base, int irq, PicPair* pic)
    : kind_(kind), base_(base), irq_(irq), pic_(pic) {
  IoRegister(base_, 8, this);
  AddSettleFn(&Uart::OnSafePoint, this);
  ++detail::g_uart_line_changes;
}

Uart::~Uart() {
  ++detail::g_uart_line_changes;
  RemoveSettleFn(&Uart::OnSafePoint, this);
  IoUnregister(this);
  if (irq_raised_ && pic_) pic_->LowerIrq(irq_);
  if (line_) line_->SetListener(nullptr, nullptr);
}

void Uart::SetIrq(int irq) {
  if (irq_raised_ && pic_) pic_->LowerIrq(irq_);
  irq_raised_ = false;
  irq_ = irq;
  UpdateIrq();
}

void Uart::Attach(LineEndpoint* line) {
  if (line_) {
    TryTransmit();  // what the transmitter holds goes to the line it was written for
    line_->SetListener(nullptr, nullptr);
  }
  line_ = line;
  ++detail::g_uart_line_changes;
  if (line_) {
    line_->SetListener(&Uart::OnLineEvent, this);
    // A tty already runs at some rate: the chip starts with its divisor.
    if (uint32_t b = line_->LineBaud()) {
      uint32_t d = 115200u / b;
      dll_ = uint8_t(d ? d : 1);
      dlm_ = uint8_t(d >> 8);
    }
    // ... and with the character format the host gave it.
    if (int fmt = line_->LineControl(); fmt >= 0) lcr_ = uint8_t((lcr_ & 0xC0) | (fmt & 0x3F));
    last_dtr_ = (mcr_ & kMcrDtr) != 0;
    last_rts_ = (mcr_ & kMcrRts) != 0;
    line_->SetModemControl(last_dtr_, last_rts_);
    LineFormatChanged();
  }
  // The lines as they stand are the starting point, not a change.
  msr_ = line_ ? line_->ModemLines() : 0;
  Service();
}

void Uart::OnLineEvent(void* ctx) { static_cast<Uart*>(ctx)->Service(); }

void Uart::OnSafePoint(void* ctx, bool) {
  auto* self = static_cast<Uart*>(ctx);
  if (self->tx_count_ > 0) self->TryTransmit();
  // What it shifted has gone; a line that refused the FIFO keeps it shifting.
  self->shifting_ = self->tx_count_ > 0;
  self->UpdateIrq();
}

// The interrupt this raises is the machine's to deliver (the idle wait does at once).
void Uart::Service() {
  PullFromLine();
  TryTransmit();
  SampleModemLines();
  UpdateIrq();
  if (line_) FlushLineAndRetry(*line_);
}

void Uart::FlushTransmitter() {
  TryTransmit();
  UpdateIrq();
}

int Uart::RxRoom() const {
  if (FifoWorks()) return kFifoSize - rx_count_;
  return rx_count_ ? 0 : 1;
}

void Uart::PushRx(uint8_t ch, uint8_t errors) {
  if (RxRoom() == 0) {
    if (FifoWorks()) {
      lsr_ |= kLsrOe;  // the character in the shift register is lost
      return;
    }
    // Without a FIFO the new character replaces the unread one.
    rx_[rx_head_] = ch;
    lsr_ |= uint8_t(kLsrOe | errors);
    return;
  }
  rx_[(rx_head_ + rx_count_) % kFifoSize] = ch;
  ++rx_count_;
  lsr_ |= errors;
}

uint8_t Uart::PopRx() {
  if (rx_count_ == 0) return rbr_;
  rbr_ = rx_[rx_head_];
  rx_head_ = (rx_head_ + 1) % kFifoSize;
  --rx_count_;
  return rbr_;
}

// The line is read only while the chip has room and RTS is up, so a full ring (RTS
// dropped by the driver's flow control) holds the peer back instead of losing data.
void Uart::PullFromLine() {
  if (!line_) return;
  bool rts = (mcr_ & kMcrRts) != 0;
  int room = RxRoom();
  if (rts && room > 0) {
    uint8_t buf[kFifoSize];
    size_t n = line_->Receive(buf, size_t(room));
    for (size_t i = 0; i < n; ++i) PushRx(buf[i], 0);
    if (n > 0 && FifoWorks() && rx_count_ < trigger_) timeout_pending_ = true;
    room = RxRoom();
  }
  line_->WantReceive(rts && room > 0);
}

void Uart::TryTransmit() {
  if (tx_count_ == 0) return;
  size_t n = line_ ? line_->Send(tx_, size_t(tx_count_)) : size_t(tx_count_);
  if (n == 0) return;  // held until the line takes it (the idle pass offers it again)
  shift_run_ = false;
  tx_moved_ += n;
  tx_count_ -= int(n);
  if (tx_count_ > 0) {
    for (int i = 0; i < tx_count_; ++i) tx_[i] = tx_[int(n) + i];
    return;
  }
  thre_pending_ = true;
}

void Uart::SampleModemLines() {
  uint8_t now = line_ ? uint8_t(line_->ModemLines() & 0xF0) : 0;
  uint8_t was = msr_ & 0xF0;
  uint8_t changed = now ^ was;
  uint8_t deltas = msr_ & kMsrDeltas;
  if (changed & kLineCts) deltas |= kMsrDcts;
  if (changed & kLineDsr) deltas |= kMsrDdsr;
  if ((was & kLineRi) && !(now & kLineRi)) deltas |= kMsrTeri;
  if (changed & kLineDcd) deltas |= kMsrDdcd;
  msr_ = uint8_t(now | deltas);
}

void Uart::LineFormatChanged() {
  if (!line_) return;
  uint32_t baud = UartBaud(divisor());
  uint8_t fmt = lcr_ & 0x3F;
  if (baud == last_baud_ && fmt == last_line_lcr_) return;
  last_baud_ = baud;
  last_line_lcr_ = fmt;
  line_->SetLineFormat(baud, fmt);
}

uint8_t Uart::ComputeIir() const {
  if ((ier_ & kIerRls) && (lsr_ & kLsrErrors)) return kIirRls;
  if (ier_ & kIerRda) {
    if (FifoWorks()) {
      if (rx_count_ >= trigger_) return kIirRda;
      if (rx_count_ > 0 && timeout_pending_) return kIirTimeout;
    } else if (rx_count_ > 0) {
      return kIirRda;
    }
  }
  if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
  if ((ier_ & kIerMsr) && (msr_ & kMsrDeltas)) return kIirMsr;
  return kIirNoInt;
}

void Uart::UpdateIrq() {
  bool level = ComputeIir() != kIirNoInt && (mcr_ & kMcrOut2);
  if (level != irq_raised_ && pic_) {
    irq_raised_ = level;
    if (level)
      pic_->RaiseIrq(irq_);
    else
      pic_->LowerIrq(irq_);
  }
  CheckInvariants(level);
}

// Every change of the chip ends in UpdateIrq, so this sees each state it passes through.
void Uart::CheckInvariants(bool level) const {
  VANTOR_INVARIANT(rx_count_ >= 0 && rx_count_ <= (FifoWorks() ? kFifoSize : 1));
  VANTOR_INVARIANT(rx_head_ >= 0 && rx_head_ < kFifoSize);
  VANTOR_INVARIANT(trigger_ == 1 || (fifo_on_ && (trigger_ == 4 || trigger_ == 8 || trigger_ == 14)));
  VANTOR_INVARIANT(!timeout_pending_ || rx_count_ > 0);
  VANTOR_INVARIANT(tx_count_ >= 0 && tx_count_ <= kFifoSize && (tx_count_ == 0 || !thre_pending_));
  VANTOR_INVARIANT((ier_ & 0xF0) == 0 && (mcr_ & 0xE0) == 0);
  // The output follows "an enabled condition is pending and OUT2 is set".
  VANTOR_INVARIANT(!pic_ || irq_raised_ == level);
}

uint8_t Uart::Read(uint8_t offset) {
  uint8_t v = 0xFF;
  // The interrupt registers are what a handler looks at while the transmitter still
  // shifts: only the other registers see it moved on. A read that moves nothing leaves
  // the interrupt output alone.
  bool changed = offset != kUartIir && offset != kUartIer && Settle();
  switch (offset) {
    case kUartRbr:
      if (lcr_ & kLcrDlab) {
        v = dll_;
      } else {
        v = PopRx();
        if (rx_count_ == 0) {
          timeout_pending_ = false;
          PullFromLine();  // the next characters move up as the FIFO empties
        }
      }
      changed = true;
      break;
    case kUartIer:  // reading IER, LCR, MCR or SCR changes nothing
      v = (lcr_ & kLcrDlab) ? dlm_ : ier_;
      break;
    case kUartIir:
      v = ComputeIir();
      if (fifo_on_) v = uint8_t(v | ((kind_ == UartKind::k16550A) ? kIirFifoOn : kIirFifoBroken));
      // Reading IIR acknowledges a THRE interrupt only when it is the one reported.
      if ((v & 0x0F) == kIirThre) {
        thre_pending_ = false;
        changed = true;
      }
      break;
    case kUartLcr:
      v = lcr_;
      break;
    case kUartMcr:
      v = mcr_;
      break;
    case kUartLsr: {
      // The holding register settled above; what the line took counts as sent unless the
      // peer refuses it (backpressure), which is what keeps a real shift register full.
      bool full = tx_count_ > 0;
      v = uint8_t(lsr_ & kLsrErrors);
      if (rx_count_ > 0) v |= kLsrDr;
      if (!full) {
        v |= kLsrThre;
        if (!(line_ && line_->SendHeld())) v |= kLsrTemt;
      }
      if (lsr_ & kLsrErrors) changed = true;  // clearing them ends a line-status interrupt
      lsr_ &= uint8_t(~kLsrErrors);
      break;
    }
    case kUartMsr:
      // The driver looking at carrier is the moment a one-caller listener must answer.
      if (line_) line_->AwaitCaller();
      SampleModemLines();
      v = msr_;
      msr_ &= uint8_t(~kMsrDeltas);
      changed = true;
      break;
    case kUartScr:
      // The 8250B has no scratch register: the bus floats.
      v = (kind_ == UartKind::k8250B) ? 0xFF : scr_;
      break;
    default:
      changed = true;
      break;
  }
  if (changed) UpdateIrq();
  return v;
}

void Uart::WriteThr(uint8_t value) {
  if (AppendToFifo(value)) return;
  bool was_pending = thre_pending_;
  thre_pending_ = false;
  // A write to a full holding register or FIFO overwrites the last byte in it.
  if (tx_count_ == 0 && !shifting_) {
    // An idle transmitter takes the byte into its shift register at once, and the holding
    // register is empty again: a line end written just before the driver drops its ring
    // is not in the ring. Writes that follow wait in the FIFO while it shifts.
    tx_[0] = value;
    tx_count_ = 1;
    TryTransmit();
    if (tx_count_ == 0) {
      shifting_ = shift_run_ = true;
      RequestSettle(kTxSafePoints);
      UpdateIrq();
      return;
    }
    tx_count_ = 0;  // the line refused it: it waits in the holding register below
  }
  if (TxRoom() > 0) ++tx_count_;
  tx_[tx_count_ - 1] = value;
  // A FIFO filling up goes to the line at once (the driver fills a FIFO's worth an
  // interrupt, the first into the shift register); writes in a row wait for it to fill, or
  // for the safe points that stand for the time it takes to empty.
  if (TxRoom() == 0 || (shift_run_ && TxRoom() == 1 && FifoWorks())) TryTransmit();
  if (tx_count_ > 0) RequestSettle(kTxSafePoints);
  if (was_pending || thre_pending_ || irq_raised_) {
    UpdateIrq();
    return;
  }
  // The usual write, into a FIFO with room while the output is low: nothing that could
  // raise it has moved.
  VANTOR_INVARIANT(tx_count_ > 0 && tx_count_ <= kFifoSize);
}

void Uart::Write(uint8_t offset, uint8_t value) {
  if (offset == kUartThr && !(lcr_ & kLcrDlab)) {
    WriteThr(value);
    return;
  }
  if (offset != kUartIer) Settle();
  switch (offset) {
    case kUartThr:
      dll_ = value;
      break;
    case kUartIer:
      if (lcr_ & kLcrDlab) {
        dlm_ = value;
        break;
      }
      {
        uint8_t changed = uint8_t((ier_ ^ value) & 0x0F);
        ier_ = value & 0x0F;
        // Enabling the THRE interrupt while THR is empty raises it at once. Drivers
        // rely on this to re-arm the line by writing IER twice.
        if (changed & kIerThre) thre_pending_ = (ier_ & kIerThre) && tx_count_ == 0;
      }
      break;
    case kUartFcr:
      if (!HasFifoControl()) break;
      {
        bool on = (value & kFcrEnable) != 0;
        if (on != fifo_on_ || (value & kFcrRxReset)) {
          rx_count_ = 0;
          rx_head_ = 0;
          timeout_pending_ = false;
        }
        fifo_on_ = on;
        static constexpr int kTriggers[4] = {1, 4, 8, 14};
        trigger_ = on ? kTriggers[value >> 6] : 1;
        PullFromLine();
      }
      break;
    case kUartLcr: {
      bool breakWas = (lcr_ & kLcrBreak) != 0;
      lcr_ = value;
      if (!(lcr_ & kLcrDlab)) LineFormatChanged();
      if (!breakWas && (lcr_ & kLcrBreak) && line_) line_->SendBreak();
      break;
    }
    case kUartMcr: {
      mcr_ = value & 0x1F;
      bool dtr = (mcr_ & kMcrDtr) != 0, rts = (mcr_ & kMcrRts) != 0;
      if (line_ && (dtr != last_dtr_ || rts != last_rts_)) {
        // The byte in the holding register goes out before the line drops.
        if (!dtr && last_dtr_) TryTransmit();
        last_dtr_ = dtr;
        last_rts_ = rts;
        line_->SetModemControl(dtr, rts);
        SampleModemLines();
      }
      PullFromLine();
      break;
    }
    case kUartScr:
      scr_ = value;
      break;
    default:  // LSR and MSR writes are factory test modes
      break;
  }
  UpdateIrq();
}

void Uart::InjectReceived(uint8_t ch, uint8_t lsrErrors) {
  PushRx(ch, uint8_t(lsrErrors & (kLsrPe | kLsrFe | kLsrBi)));
  if (FifoWorks() && rx_count_ < trigger_) timeout_pending_ = true;
  UpdateIrq();
}

}  // namespace machine

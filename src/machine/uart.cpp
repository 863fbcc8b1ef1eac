// The 16550 family: register decoding, receive FIFO, transmit holding register, modem
// lines, and the one function that decides the interrupt line.
#include "machine/uart.h"

#include "machine/clock.h"
#include "machine/idle.h"
#include "machine/invariant.h"

namespace machine {

namespace {
// How soon output the line refused is offered again.
constexpr int64_t kHeldRetryMs = 10;
}  // namespace

uint32_t UartBaud(uint16_t divisor) { return 115200u / (divisor ? divisor : 65536u); }

Uart::Uart(UartKind kind, uint16_t base, int irq, PicPair* pic)
    : kind_(kind), base_(base), irq_(irq), pic_(pic) {
  IoRegister(base_, 8, this);
}

Uart::~Uart() {
  IoUnregister(this);
  if (irqRaised_ && pic_) pic_->LowerIrq(irq_);
  if (line_) line_->SetListener(nullptr, nullptr);
}

void Uart::SetIrq(int irq) {
  if (irqRaised_ && pic_) pic_->LowerIrq(irq_);
  irqRaised_ = false;
  irq_ = irq;
  UpdateIrq();
}

void Uart::Attach(LineEndpoint* line) {
  if (line_) line_->SetListener(nullptr, nullptr);
  line_ = line;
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
    lastDtr_ = (mcr_ & kMcrDtr) != 0;
    lastRts_ = (mcr_ & kMcrRts) != 0;
    line_->SetModemControl(lastDtr_, lastRts_);
    LineFormatChanged();
  }
  // The lines as they stand are the starting point, not a change.
  msr_ = line_ ? line_->ModemLines() : 0;
  Service();
}

void Uart::OnLineEvent(void* ctx) { static_cast<Uart*>(ctx)->Service(); }

void Uart::Service() {
  PullFromLine();
  TryTransmit();
  if (line_) {
    line_->Flush();
    // The kernel reports room only once half its queue has gone: output the line refused
    // is offered again soon, so a caller who reads slowly is not held to one try a slice.
    if (line_->SendPending()) MachineWakeBy(MonoMs() + kHeldRetryMs);
  }
  SampleModemLines();
  UpdateIrq();
}

int Uart::RxRoom() const {
  if (FifoWorks()) return kFifoSize - rxCount_;
  return rxCount_ ? 0 : 1;
}

void Uart::PushRx(uint8_t ch, uint8_t errors) {
  if (RxRoom() == 0) {
    if (FifoWorks()) {
      lsr_ |= kLsrOe;  // the character in the shift register is lost
      return;
    }
    // Without a FIFO the new character replaces the unread one.
    rx_[rxHead_] = ch;
    lsr_ |= uint8_t(kLsrOe | errors);
    return;
  }
  rx_[(rxHead_ + rxCount_) % kFifoSize] = ch;
  ++rxCount_;
  lsr_ |= errors;
}

uint8_t Uart::PopRx() {
  if (rxCount_ == 0) return rbr_;
  rbr_ = rx_[rxHead_];
  rxHead_ = (rxHead_ + 1) % kFifoSize;
  --rxCount_;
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
    if (n > 0 && FifoWorks() && rxCount_ < trigger_) timeoutPending_ = true;
    room = RxRoom();
  }
  line_->WantReceive(rts && room > 0);
}

void Uart::TryTransmit() {
  if (!thrFull_) return;
  if (line_ && line_->Send(&thr_, 1) == 0) return;  // held until the line takes it
  thrFull_ = false;
  threPending_ = true;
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
  if (baud == lastBaud_ && fmt == lastLineLcr_) return;
  lastBaud_ = baud;
  lastLineLcr_ = fmt;
  line_->SetLineFormat(baud, fmt);
}

uint8_t Uart::ComputeIir() const {
  if ((ier_ & kIerRls) && (lsr_ & kLsrErrors)) return kIirRls;
  if (ier_ & kIerRda) {
    if (FifoWorks()) {
      if (rxCount_ >= trigger_) return kIirRda;
      if (rxCount_ > 0 && timeoutPending_) return kIirTimeout;
    } else if (rxCount_ > 0) {
      return kIirRda;
    }
  }
  if ((ier_ & kIerThre) && threPending_) return kIirThre;
  if ((ier_ & kIerMsr) && (msr_ & kMsrDeltas)) return kIirMsr;
  return kIirNoInt;
}

void Uart::UpdateIrq() {
  bool level = ComputeIir() != kIirNoInt && (mcr_ & kMcrOut2);
  if (level != irqRaised_ && pic_) {
    irqRaised_ = level;
    if (level)
      pic_->RaiseIrq(irq_);
    else
      pic_->LowerIrq(irq_);
  }
  CheckInvariants(level);
}

// Every change of the chip ends in UpdateIrq, so this sees each state it passes through.
void Uart::CheckInvariants(bool level) const {
  VANTOR_INVARIANT(rxCount_ >= 0 && rxCount_ <= (FifoWorks() ? kFifoSize : 1));
  VANTOR_INVARIANT(rxHead_ >= 0 && rxHead_ < kFifoSize);
  VANTOR_INVARIANT(trigger_ == 1 || (fifoOn_ && (trigger_ == 4 || trigger_ == 8 || trigger_ == 14)));
  VANTOR_INVARIANT(!timeoutPending_ || rxCount_ > 0);
  VANTOR_INVARIANT((ier_ & 0xF0) == 0 && (mcr_ & 0xE0) == 0);
  // The output follows "an enabled condition is pending and OUT2 is set".
  VANTOR_INVARIANT(!pic_ || irqRaised_ == level);
}

uint8_t Uart::Read(uint8_t offset) {
  uint8_t v = 0xFF;
  switch (offset) {
    case kUartRbr:
      if (lcr_ & kLcrDlab) {
        v = dll_;
        break;
      }
      v = PopRx();
      if (rxCount_ == 0) {
        timeoutPending_ = false;
        PullFromLine();  // the next characters move up as the FIFO empties
      }
      break;
    case kUartIer:  // reading IER, LCR, MCR or SCR changes nothing
      return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case kUartIir:
      v = ComputeIir();
      if (fifoOn_) v = uint8_t(v | ((kind_ == UartKind::k16550A) ? kIirFifoOn : kIirFifoBroken));
      // Reading IIR acknowledges a THRE interrupt only when it is the one reported; any
      // other answer leaves the chip as it was, and its output with it.
      if ((v & 0x0F) != kIirThre) return v;
      threPending_ = false;
      break;
    case kUartLcr:
      return lcr_;
    case kUartMcr:
      return mcr_;
    case kUartLsr: {
      // Only a held byte moving on or error bits being cleared can move the output.
      bool changes = thrFull_ || (lsr_ & kLsrErrors);
      if (thrFull_) TryTransmit();
      bool pending = !thrFull_ && line_ && line_->SendPending();
      // A driver polling for "transmitter empty" without writing moves the line's
      // buffered bytes on, as the shift register would empty on a real chip.
      if (pending && ++lsrPollsSinceSend_ >= 16) {
        lsrPollsSinceSend_ = 0;
        line_->Flush();
        pending = line_->SendPending();
      }
      v = uint8_t(lsr_ & kLsrErrors);
      if (rxCount_ > 0) v |= kLsrDr;
      if (!thrFull_) {
        v |= kLsrThre;
        if (!pending) v |= kLsrTemt;
      }
      lsr_ &= uint8_t(~kLsrErrors);
      if (!changes) return v;
      break;
    }
    case kUartMsr:
      // The driver looking at carrier is the moment a one-caller listener must answer.
      if (line_) line_->AwaitCaller();
      SampleModemLines();
      v = msr_;
      msr_ &= uint8_t(~kMsrDeltas);
      break;
    case kUartScr:
      // The 8250B has no scratch register: the bus floats.
      return (kind_ == UartKind::k8250B) ? 0xFF : scr_;
  }
  UpdateIrq();
  return v;
}

void Uart::Write(uint8_t offset, uint8_t value) {
  switch (offset) {
    case kUartThr:
      if (lcr_ & kLcrDlab) {
        dll_ = value;
        break;
      }
      thr_ = value;
      thrFull_ = true;
      threPending_ = false;
      lsrPollsSinceSend_ = 0;
      TryTransmit();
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
        if (changed & kIerThre) threPending_ = (ier_ & kIerThre) && !thrFull_;
      }
      break;
    case kUartFcr:
      if (!HasFifoControl()) break;
      {
        bool on = (value & kFcrEnable) != 0;
        if (on != fifoOn_ || (value & kFcrRxReset)) {
          rxCount_ = 0;
          rxHead_ = 0;
          timeoutPending_ = false;
        }
        fifoOn_ = on;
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
      if (line_ && (dtr != lastDtr_ || rts != lastRts_)) {
        // The byte in the holding register goes out before the line drops.
        if (!dtr && lastDtr_) TryTransmit();
        lastDtr_ = dtr;
        lastRts_ = rts;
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
  if (FifoWorks() && rxCount_ < trigger_) timeoutPending_ = true;
  UpdateIrq();
}

}  // namespace machine

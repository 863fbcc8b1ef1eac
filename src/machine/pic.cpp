// 8259A pair: edge latching, priority resolution, EOI, and the IRQ 2 cascade.
#include "machine/pic.h"

#include "machine/invariant.h"

#include <memory>

#include "machine/subsystems.h"

namespace machine {

void Pic8259::SetLine(int n, bool level) {
  uint8_t bit = uint8_t(1u << n);
  if (level && !(lines_ & bit)) irr_ |= bit;  // rising edge
  // Edge mode keeps a latched request after the line falls again (as QEMU's i8259 does).
  lines_ = level ? uint8_t(lines_ | bit) : uint8_t(lines_ & ~bit);
}

int Pic8259::HighestRequest() const {
  unsigned req = uint8_t(irr_ & ~imr_);
  if (req == 0) return -1;  // the usual answer, asked after every port access
  unsigned first = req & -req;  // line 0 is the highest priority
  if (isr_ & ((first << 1) - 1)) return -1;  // an equal or higher line is in service
  return __builtin_ctz(first);
}

int Pic8259::Acknowledge() {
  int n = HighestRequest();
  if (n < 0) return -1;
  irr_ &= uint8_t(~(1u << n));
  isr_ |= uint8_t(1u << n);
  // Fully nested: the line taken outranks every line still in service, and it was open.
  VANTOR_INVARIANT((isr_ & ((1u << n) - 1)) == 0 && !(imr_ & (1u << n)));
  return n;
}

uint8_t Pic8259::ReadCommand() const { return read_isr_ ? isr_ : irr_; }

void Pic8259::WriteCommand(uint8_t v) {
  if (v & kIcw1Init) {
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    read_isr_ = false;
    want_icw4_ = (v & kIcw1Icw4) != 0;
    init_step_ = 2;
    return;
  }
  if ((v & 0x18) == kOcw3) {
    if (v & 0x02) read_isr_ = (v & 0x01) != 0;
    return;
  }
  if (v & kOcw2Eoi) {
    if (v & kOcw2Specific) {
      isr_ &= uint8_t(~(1u << (v & 7)));
    } else {
      for (int n = 0; n < 8; ++n) {  // clears the highest-priority in-service bit
        if (isr_ & (1u << n)) {
          isr_ &= uint8_t(~(1u << n));
          break;
        }
      }
    }
  }
}

void Pic8259::WriteData(uint8_t v) {
  switch (init_step_) {
    case 2:
      icw2_ = v;
      init_step_ = 3;
      return;
    case 3:  // ICW3: cascade wiring, fixed here
      init_step_ = want_icw4_ ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode; automatic EOI and buffering are not modelled
      init_step_ = 0;
      return;
    default:
      imr_ = v;
  }
}

// The BIOS leaves the serial IRQs (3, 4) and the slave's lines masked; the cascade is open.
PicPair::PicPair() : master_(0x08, 0xB8), slave_(0x70, 0xFF) {}

void PicPair::UpdateOutput(int changedIrq) {
  bool out = master_.HighestRequest() >= 0;
  if (out != output_) {
    output_ = out;
    SetInterruptRequest(out);
  }
  CheckLines(changedIrq);
}

// Every change ends in UpdateOutput. Each controller's input lines are the devices'
// outputs: a line is high exactly while some device drives it (the master's IRQ 2: while
// the slave has a request to pass on). Only a device's own raise or lower moves one of its
// lines, so that one line is checked there; the cascade can move on any change.
void PicPair::CheckLines(int irq) const {
  if (irq >= 0 && irq != 2) {
    const Pic8259& pic = irq < 8 ? master_ : slave_;
    VANTOR_INVARIANT(((pic.lines() >> (irq & 7)) & 1) == (drivers_[irq] > 0 ? 1 : 0));
  }
  VANTOR_INVARIANT(((master_.lines() >> 2) & 1) == (slave_.HighestRequest() >= 0 ? 1 : 0));
}

void PicPair::RaiseIrq(int irq) {
  if (irq < 0 || irq > 15) return;
  if (drivers_[irq]++ == 0) {
    if (irq < 8) {
      master_.SetLine(irq, true);
    } else {
      slave_.SetLine(irq - 8, true);
      UpdateCascade();
    }
    UpdateOutput(irq);
  }
}

void PicPair::LowerIrq(int irq) {
  if (irq < 0 || irq > 15 || drivers_[irq] == 0) return;
  if (--drivers_[irq] == 0) {
    if (irq < 8) {
      master_.SetLine(irq, false);
    } else {
      slave_.SetLine(irq - 8, false);
      UpdateCascade();
    }
    UpdateOutput(irq);
  }
}

// The slave's INT output is the master's IRQ 2 input.
void PicPair::UpdateCascade() { master_.SetLine(2, slave_.HighestRequest() >= 0); }

bool PicPair::Pending() const { return master_.HighestRequest() >= 0; }

int PicPair::Acknowledge() {
  int n = master_.Acknowledge();
  if (n < 0) {
    UpdateOutput();
    return -1;
  }
  if (n != 2) {
    UpdateOutput();
    return master_.vectorBase() + n;
  }
  int s = slave_.Acknowledge();
  UpdateCascade();
  UpdateOutput();
  // A request that vanished before the acknowledge gives the spurious line 7.
  return slave_.vectorBase() + (s < 0 ? 7 : s);
}

uint8_t PicPair::IoRead(uint16_t port) {
  switch (port) {
    case 0x20: return master_.ReadCommand();
    case 0x21: return master_.ReadData();
    case 0xA0: return slave_.ReadCommand();
    case 0xA1: return slave_.ReadData();
  }
  return 0xFF;
}

void PicPair::IoWrite(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x20: master_.WriteCommand(value); break;
    case 0x21: master_.WriteData(value); break;
    case 0xA0: slave_.WriteCommand(value); UpdateCascade(); break;
    case 0xA1: slave_.WriteData(value); UpdateCascade(); break;
  }
  UpdateOutput();
}

namespace {
std::unique_ptr<PicPair> g_pics;
}  // namespace

PicPair* Pics() { return g_pics.get(); }

void PicInit() {
  PicShutdown();
  g_pics = std::make_unique<PicPair>();
  IoRegister(0x20, 2, g_pics.get());
  IoRegister(0xA0, 2, g_pics.get());
  AttachInterruptController(g_pics.get());
}

void PicShutdown() {
  if (!g_pics) return;
  AttachInterruptController(nullptr);
  IoUnregister(g_pics.get());
  g_pics.reset();
}

}  // namespace machine

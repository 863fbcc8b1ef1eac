// Two cascaded 8259A interrupt controllers as wired in an AT: the master at 0x20/0x21
// serving IRQ 0-7 with vectors 08h-0Fh, the slave at 0xA0/0xA1 serving IRQ 8-15 with
// vectors 70h-77h and reporting to the master on IRQ 2.
#pragma once

#include <cstdint>

#include "machine/cpu.h"
#include "machine/io.h"

namespace machine {

// One 8259A: edge-triggered request register, mask and in-service registers, fully
// nested priority (line 0 highest), non-specific and specific end of interrupt.
class Pic8259 {
 public:
  explicit Pic8259(uint8_t vectorBase, uint8_t imr) : icw2_(vectorBase), imr_(imr) {}

  // The input line n changed level; a rising edge latches a request.
  void SetLine(int n, bool level);
  // The highest-priority unmasked request that no in-service line blocks, or -1.
  int HighestRequest() const;
  // Acknowledge cycle: moves the request to in-service and returns its line.
  int Acknowledge();

  uint8_t ReadCommand() const;  // 0x20 / 0xA0: IRR or ISR as selected by OCW3
  void WriteCommand(uint8_t v);
  uint8_t ReadData() const { return imr_; }  // 0x21 / 0xA1
  void WriteData(uint8_t v);

  uint8_t irr() const { return irr_; }
  uint8_t isr() const { return isr_; }
  uint8_t imr() const { return imr_; }
  uint8_t lines() const { return lines_; }
  uint8_t vectorBase() const { return icw2_ & 0xF8; }

 private:
  static constexpr uint8_t kIcw1Init = 0x10;  // command bit 4: initialisation word 1
  static constexpr uint8_t kIcw1Icw4 = 0x01;  // an ICW4 follows
  static constexpr uint8_t kOcw3 = 0x08;      // command bits 3-4 = 01: OCW3
  static constexpr uint8_t kOcw2Eoi = 0x20;   // end of interrupt
  static constexpr uint8_t kOcw2Specific = 0x40;

  uint8_t icw2_;
  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;     // current input levels, for edge detection
  int init_step_ = 0;      // 0 = operating; 2..4 = next ICW expected
  bool want_icw4_ = false;
  bool read_isr_ = false;  // OCW3 selects ISR for command-port reads
};

class PicPair : public InterruptController, public IoDevice {
 public:
  PicPair();

  // Devices drive IRQ lines 0-15. Several devices may share a line: it is high while
  // any of them raises it.
  void RaiseIrq(int irq);
  void LowerIrq(int irq);

  bool Pending() const override;
  int Acknowledge() override;
  bool ReportsRequests() const override { return true; }

  uint8_t IoRead(uint16_t port) override;
  void IoWrite(uint16_t port, uint8_t value) override;

  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }

 private:
  void UpdateCascade();
  void CheckLines(int changedIrq) const;
  // Every change ends here: the master's INT output goes to the processor. changedIrq is
  // the device line that moved, or -1.
  void UpdateOutput(int changedIrq = -1);

  Pic8259 master_;
  Pic8259 slave_;
  int drivers_[16] = {};
  bool output_ = false;
};

// The machine's controllers (created at power-on), or null before.
PicPair* Pics();

}  // namespace machine

// Register scripts against the UART model: DLAB, scratch and FIFO per kind, interrupt
// identification by priority, OUT2 gating, THRE re-arm, FIFO trigger levels and the
// modem status change flags, with the line side on a socketpair.
#include "machine/uart.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edge/endpoint.h"
#include "machine/idle.h"

namespace {

using namespace machine;

class UartModelTest : public ::testing::Test {
 protected:
  void Make(UartKind kind) {
    uart_ = std::make_unique<Uart>(kind, 0x3F8, 4, &pics_);
    pics_.master().WriteData(0x00);
  }
  void AttachPeer() {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    line_ = MakeFdEndpoint(sv[0], sv[0], false);
    uart_->Attach(line_.get());
    peer_ = sv[1];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    uart_.reset();
    line_.reset();
    if (peer_ >= 0) close(peer_);
  }
  uint8_t R(uint8_t off) { return uart_->Read(off); }
  void W(uint8_t off, uint8_t v) { uart_->Write(off, v); }
  void Send(const char* s) { ASSERT_GT(write(peer_, s, strlen(s)), 0); }
  // The machine's idle wait polls the line and lets the chip take what arrived.
  void Pump() {
    for (int i = 0; i < 5; ++i) MachineIdle(1);
  }

  PicPair pics_;
  std::unique_ptr<Uart> uart_;
  std::unique_ptr<LineEndpoint> line_;
  int peer_ = -1;
};

TEST_F(UartModelTest, KindsDifferInScratchAndFifoBits) {
  struct Case {
    UartKind kind;
    bool scratch;
    uint8_t fifoBits;
  };
  for (Case c : {Case{UartKind::k8250B, false, 0x00}, Case{UartKind::k16450, true, 0x00},
                 Case{UartKind::k16550, true, 0x80}, Case{UartKind::k16550A, true, 0xC0}}) {
    Make(c.kind);
    W(kUartScr, 0x5A);
    EXPECT_EQ(c.scratch, R(kUartScr) == 0x5A);
    W(kUartFcr, 0xC1);
    EXPECT_EQ(c.fifoBits, R(kUartIir) & 0xC0);
    EXPECT_EQ(0x01, R(kUartIir) & 0x0F);
    // Presence: unused bits read 0.
    EXPECT_EQ(0, R(kUartIer) & 0xF0);
    EXPECT_EQ(0, R(kUartMcr) & 0xE0);
  }
}

TEST_F(UartModelTest, DlabSwitchesOffsetsZeroAndOne) {
  Make(UartKind::k16550A);
  W(kUartLcr, 0x83);
  W(kUartDll, 0x0C);
  W(kUartDlm, 0x01);
  W(kUartLcr, 0x03);
  EXPECT_EQ(0x010C, uart_->divisor());
  W(kUartIer, 0x05);
  EXPECT_EQ(0x05, R(kUartIer));
  W(kUartLcr, 0x83);
  EXPECT_EQ(0x0C, R(kUartDll));
  EXPECT_EQ(0x01, R(kUartDlm));
}

TEST_F(UartModelTest, IirReportsByPriorityAndOut2GatesTheLine) {
  Make(UartKind::k16450);
  AttachPeer();
  W(kUartMcr, kMcrDtr | kMcrRts);  // OUT2 off
  W(kUartIer, 0x0F);
  uart_->InjectReceived('x', kLsrPe);
  EXPECT_EQ(kIirRls, R(kUartIir));
  EXPECT_FALSE(uart_->irqRaised());
  W(kUartMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(uart_->irqRaised());
  EXPECT_EQ(kLsrPe | kLsrDr, R(kUartLsr) & (kLsrPe | kLsrDr));  // reading clears the error
  EXPECT_EQ(kIirRda, R(kUartIir));
  EXPECT_EQ('x', R(kUartRbr));
  // THRE was pending since IER was written; reading IIR acknowledges it.
  EXPECT_EQ(kIirThre, R(kUartIir));
  EXPECT_EQ(kIirNoInt, R(kUartIir));
  EXPECT_FALSE(uart_->irqRaised());
}

TEST_F(UartModelTest, ReenablingThreInterruptRaisesItAgain) {
  Make(UartKind::k16550A);
  W(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  W(kUartIer, kIerThre);
  EXPECT_EQ(kIirThre, R(kUartIir));
  EXPECT_EQ(kIirNoInt, R(kUartIir));
  W(kUartIer, 0);
  W(kUartIer, kIerThre);
  EXPECT_EQ(kIirThre, R(kUartIir));
}

TEST_F(UartModelTest, FifoTriggerLevelAndCharacterTimeout) {
  Make(UartKind::k16550A);
  AttachPeer();
  W(kUartFcr, 0x81);  // trigger at 8
  W(kUartIer, kIerRda);
  Send("abc");
  Pump();
  EXPECT_EQ(3, uart_->rxCount());
  EXPECT_EQ(kIirTimeout | kIirFifoOn, R(kUartIir));
  Send("defghijkl");
  Pump();
  EXPECT_EQ(12, uart_->rxCount());
  EXPECT_EQ(kIirRda | kIirFifoOn, R(kUartIir));
  std::string got;
  while (R(kUartLsr) & kLsrDr) got.push_back(char(R(kUartRbr)));
  EXPECT_EQ("abcdefghijkl", got);
}

TEST_F(UartModelTest, LineIsReadOnlyWhileRtsIsUp) {
  Make(UartKind::k16550A);
  AttachPeer();
  W(kUartFcr, 0x01);
  W(kUartMcr, kMcrDtr | kMcrOut2);
  Send("zz");
  Pump();
  EXPECT_EQ(0, uart_->rxCount());
  W(kUartMcr, kMcrDtr | kMcrRts | kMcrOut2);
  Pump();
  EXPECT_EQ(2, uart_->rxCount());
}

TEST_F(UartModelTest, ThrGoesToTheLine) {
  Make(UartKind::k16550A);
  AttachPeer();
  for (char c : std::string("hello")) W(kUartThr, uint8_t(c));
  line_->Flush();
  char buf[16];
  EXPECT_EQ(5, read(peer_, buf, sizeof buf));
  EXPECT_EQ(0, memcmp(buf, "hello", 5));
  EXPECT_EQ(kLsrThre | kLsrTemt, R(kUartLsr) & (kLsrThre | kLsrTemt));
}

// A 16550A with its FIFOs on holds writes in a row and asks for more only once its
// transmit FIFO has emptied (an idle one takes the first byte into its shift register at
// once); without the FIFO every write goes at once.
TEST_F(UartModelTest, TransmitFifoFillsAndAsksWhenEmpty) {
  auto peerGets = [&] {
    line_->Flush();
    char buf[64];
    ssize_t n = read(peer_, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  };
  Make(UartKind::k16550A);
  AttachPeer();
  W(kUartFcr, 0x01);
  W(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  W(kUartIer, kIerThre);
  EXPECT_EQ(kIirThre | kIirFifoOn, R(kUartIir));
  W(kUartThr, 'a');
  W(kUartThr, 'b');
  EXPECT_EQ(kIirNoInt | kIirFifoOn, R(kUartIir));  // still shifting: no THRE yet
  EXPECT_FALSE(uart_->irqRaised());
  EXPECT_EQ("a", peerGets());
  // Polling the line status is time passing: the FIFO has gone, THRE and TEMT are back.
  EXPECT_EQ(kLsrThre | kLsrTemt, R(kUartLsr) & (kLsrThre | kLsrTemt));
  EXPECT_TRUE(uart_->irqRaised());
  EXPECT_EQ("b", peerGets());
  EXPECT_EQ(kIirThre | kIirFifoOn, R(kUartIir));
  const std::string sixteen = "0123456789ABCDEF";
  for (char c : sixteen) W(kUartThr, uint8_t(c));
  EXPECT_TRUE(uart_->irqRaised());  // a full FIFO goes at once
  EXPECT_EQ(sixteen, peerGets());
  EXPECT_EQ(kIirThre | kIirFifoOn, R(kUartIir));
  // What the FIFO holds when the line is serviced goes out there, with the interrupt.
  W(kUartThr, 'z');
  EXPECT_FALSE(uart_->irqRaised());
  uart_->Service();
  EXPECT_TRUE(uart_->irqRaised());
  EXPECT_EQ("z", peerGets());

  close(peer_);
  Make(UartKind::k16450);
  AttachPeer();
  W(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  W(kUartIer, kIerThre);
  EXPECT_EQ(kIirThre, R(kUartIir));
  W(kUartThr, 'q');
  EXPECT_TRUE(uart_->irqRaised());
  EXPECT_EQ(kIirThre, R(kUartIir));
  EXPECT_EQ("q", peerGets());
}

TEST_F(UartModelTest, CarrierFollowsTheConnectionWithDeltas) {
  Make(UartKind::k16550A);
  EXPECT_EQ(0, R(kUartMsr));  // nothing attached: no lines at all
  AttachPeer();
  EXPECT_EQ(kLineCts | kLineDsr | kLineDcd, R(kUartMsr));
  W(kUartIer, kIerMsr);
  W(kUartMcr, kMcrDtr | kMcrRts | kMcrOut2);
  close(peer_);
  peer_ = -1;
  Pump();
  EXPECT_EQ(kIirMsr, R(kUartIir));
  EXPECT_EQ(kLineCts | kLineDsr | kMsrDdcd, R(kUartMsr));
  EXPECT_EQ(kLineCts | kLineDsr, R(kUartMsr));  // deltas clear on read
  EXPECT_EQ(kIirNoInt, R(kUartIir));
}

// A serial tty the host set up: the chip starts at its rate and character format, and the
// format it hands the line is that one until the driver writes a new one.
class HostSetTty : public LineEndpoint {
 public:
  size_t Receive(uint8_t*, size_t) override { return 0; }
  size_t Send(const uint8_t*, size_t n) override { return n; }
  bool SendPending() const override { return false; }
  void Flush() override {}
  void Drain(int) override {}
  bool Connected() const override { return true; }
  void HangUp() override {}
  void SetModemControl(bool, bool) override {}
  uint8_t ModemLines() override { return kLineCts | kLineDsr | kLineDcd; }
  void SetLineFormat(uint32_t baud, uint8_t lcr) override { set.push_back({baud, lcr}); }
  uint32_t LineBaud() const override { return 2400; }
  int LineControl() const override { return 0x1A; }  // 7 data bits, even parity, 1 stop
  void WantReceive(bool) override {}
  std::vector<std::pair<uint32_t, uint8_t>> set;
};

TEST_F(UartModelTest, AttachKeepsTheRateAndFormatTheHostSet) {
  Make(UartKind::k16550A);
  HostSetTty tty;
  uart_->Attach(&tty);
  EXPECT_EQ(0x1A, R(kUartLcr));
  for (const auto& [baud, lcr] : tty.set) {
    EXPECT_EQ(2400u, baud);
    EXPECT_EQ(0x1A, lcr);
  }
  W(kUartLcr, 0x03);  // the driver sets 8N1 itself
  ASSERT_FALSE(tty.set.empty());
  EXPECT_EQ(0x03, tty.set.back().second);
  uart_->Attach(nullptr);
}

}  // namespace

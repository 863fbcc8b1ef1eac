// The UART driver and its interrupt handler against the machine's UART and 8259 models,
// with the UART's line attached to a socketpair whose far end the test holds.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/helpers.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "comm/uart_isr.h"
#include "edge/endpoint.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/dos/process.h"
#include "machine/idle.h"
#include "machine/io.h"
#include "machine/serial.h"
#include "machine/subsystems.h"
#include "platform/runtime.h"

namespace {

void Sentinel(machine::Regs&) {}

class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(nullptr); }

  void Boot(const char* kind) {
    if (kind)
      setenv("VANTOR_UART", kind, 1);
    else
      unsetenv("VANTOR_UART");
    for (int i = 1; i <= 8; ++i) unsetenv(("VANTOR_COM" + std::to_string(i)).c_str());
    machine::UseVirtualClock(machine::LocalDateTime{});
    machine::BiosInit();
    // Port records and rings come from DOS memory, as in the door.
    machine::DosDispatcherInit();
    machine::DosProcessInit();
    machine::DosMemoryInit();
    machine::PicInit();
    machine::SerialInit();
    rt::ExitProc = nullptr;
    HelpersModuleInit();
    NoPortModuleInit();
    UartModuleInit();
    Com34Mode = 2;
    const uint16_t bases[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
    const uint8_t irqs[8] = {4, 3, 4, 3, 3, 3, 3, 3};
    const uint8_t vecs[8] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
    for (int i = 0; i < 8; ++i) {
      UartBase[i] = bases[i];
      UartIrq[i] = irqs[i];
      UartVector[i] = vecs[i];
    }
    machine::SetIntVec(0x0C, Sentinel);
    machine::Sti();
  }

  void TearDown() override {
    for (int i = 1; i <= kOpenPortsSize; ++i)
      if (OpenPorts[i]) OpenPorts[i]->closeProc(OpenPorts[i]);
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
    machine::SerialShutdown();
    machine::PicShutdown();
    machine::UseRealClock();
    unsetenv("VANTOR_UART");
  }

  // COM1's line becomes one end of a socketpair; the test keeps the other.
  void AttachPeer() {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    machine::SerialAttachLine(0, machine::MakeFdEndpoint(sv[0], sv[0], false));
    peer_ = sv[1];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
  }

  PortRec* Open(uint16_t in = 5000, uint16_t out = 5000) {
    PortRec* p = nullptr;
    OpenPort(p, 0, in, out);
    EXPECT_EQ(0, PortStatus);
    return p;
  }

  void PeerSend(const std::string& s) {
    ASSERT_EQ(ssize_t(s.size()), write(peer_, s.data(), s.size()));
  }

  std::string PeerRead() {
    std::string got;
    for (int i = 0; i < 50; ++i) {
      machine::MachineIdle(0);
      char buf[65536];
      ssize_t n;
      while ((n = read(peer_, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    }
    return got;
  }

  void Pump(int passes = 20) {
    for (int i = 0; i < passes; ++i) machine::MachineIdle(0);
  }

  machine::Uart* Com1() { return machine::SerialUart(0); }
  int peer_ = -1;
};

TEST_F(UartDriverTest, DetectsEachKindAndLeavesAnOffFifoOff) {
  struct Case {
    const char* env;
    uint8_t type;
  };
  for (Case c : {Case{"8250B", kUart8250B}, Case{"16450", kUart16450}, Case{"16550", kUart16550},
                 Case{"16550A", kUart16550A}}) {
    SCOPED_TRACE(c.env);
    TearDown();
    Boot(c.env);
    EXPECT_EQ(c.type, DetectUartType(0x3F8, true));
    EXPECT_FALSE(Com1()->fifoEnabled());
    EXPECT_FALSE(UartFifoOn(0x3F8));
  }
  // Nothing at COM5 without a line, nor at the PS/2 addresses.
  EXPECT_EQ(kUartNone, DetectUartType(0x4220, true));
  EXPECT_EQ(kUartNone, DetectUartType(0x3220, true));
}

TEST_F(UartDriverTest, FifoProbeLeavesAnOnFifoOnAtFourteen) {
  SetUartFifo(0x3F8, true, 8);
  EXPECT_TRUE(UartFifoOn(0x3F8));
  EXPECT_EQ(8, Com1()->rxTrigger());
  EXPECT_EQ(kUart16550A, DetectUartType(0x3F8, false));
  EXPECT_TRUE(UartFifoOn(0x3F8));
  EXPECT_EQ(14, Com1()->rxTrigger());
  SetUartFifo(0x3F8, false, 0);
  EXPECT_FALSE(UartFifoOn(0x3F8));
}

TEST_F(UartDriverTest, SetLineAndGetLineRoundTrip) {
  PortRec* p = Open();
  ASSERT_NE(nullptr, p);
  struct Case {
    int32_t baud;
    uint8_t parity, data, stop;
    uint16_t divisor;
    uint8_t lcr;
  };
  for (Case c : {Case{115200, 0, 8, 1, 1, 0x03}, Case{2400, 2, 7, 1, 48, 0x1A},
                 Case{300, 1, 5, 2, 384, 0x0C}, Case{19200, 4, 6, 2, 6, 0x3D},
                 Case{10, 3, 8, 1, 11520, 0x2B}}) {
    SCOPED_TRACE(c.baud);
    PortOps.SetLine(p, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(0, PortStatus);
    EXPECT_EQ(c.divisor, Com1()->divisor());
    EXPECT_EQ(c.lcr, Com1()->lcr());
    int32_t b = 0;
    uint8_t par = 9, d = 0, s = 0;
    PortOps.GetLine(p, b, par, d, s, true);
    EXPECT_EQ(c.baud, b);
    EXPECT_EQ(c.parity, par);
    EXPECT_EQ(c.data, d);
    EXPECT_EQ(c.stop, s);
  }
  // Baud 0 changes only the format; an unsupported rate changes nothing.
  PortOps.SetLine(p, 0, 0, 8, 1);
  EXPECT_EQ(11520, Com1()->divisor());
  EXPECT_EQ(0x03, Com1()->lcr());
  PortOps.SetLine(p, 9, 2, 7, 1);
  EXPECT_EQ(18903, PortStatus);
  EXPECT_EQ(0x03, Com1()->lcr());
  PortOps.SetLine(p, 115201, 0, 8, 1);
  EXPECT_EQ(18903, PortStatus);
}

TEST_F(UartDriverTest, OpenRefusesBadSizesMissingChipAndANinthPort) {
  PortRec* p = reinterpret_cast<PortRec*>(1);
  OpenPort(p, 0, 9, 100);
  EXPECT_EQ(8901, PortStatus);
  EXPECT_EQ(nullptr, p);
  OpenPort(p, 0, 100, 65522);
  EXPECT_EQ(8901, PortStatus);
  OpenPort(p, 4, 100, 100);  // COM5 has no chip without a line
  EXPECT_EQ(8906, PortStatus);
  EXPECT_EQ(nullptr, p);
  PortRec* ports[8];
  for (PortRec*& q : ports) {
    OpenPort(q, 0, 100, 100);
    ASSERT_EQ(0, PortStatus);
  }
  OpenPort(p, 0, 100, 100);
  EXPECT_EQ(2900, PortStatus);
  EXPECT_EQ(nullptr, p);
  for (PortRec*& q : ports) ClosePort(q);
}

// The record and the input ring fit, the output ring does not: the open fails with 8
// and gives back what it took, so the same memory can be had again.
TEST_F(UartDriverTest, OpenShortOfMemoryReleasesWhatItTook) {
  std::vector<void*> big, small, crumbs;
  void* q = nullptr;
  while (AllocBlock(q, 60000)) big.push_back(q);
  while (AllocBlock(q, 1000)) small.push_back(q);
  while (AllocBlock(q, 16)) crumbs.push_back(q);  // no free memory left anywhere
  ASSERT_FALSE(small.empty());
  FreeBlock(small.back(), 1000);  // the one hole
  small.pop_back();
  PortRec* p = reinterpret_cast<PortRec*>(1);
  OpenPort(p, 0, 100, 5000);
  EXPECT_EQ(8, PortStatus);
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(nullptr, OpenPorts[1]);
  EXPECT_TRUE(AllocBlock(q, 1000)) << "the failed open kept some of its blocks";
  small.push_back(q);
  for (void*& b : crumbs) FreeBlock(b, 16);
  for (void*& b : small) FreeBlock(b, 1000);
  for (void*& b : big) FreeBlock(b, 60000);
  p = Open(100, 100);  // and the slot is free again
  EXPECT_EQ(1, p->tableIndex);
}

TEST_F(UartDriverTest, CloseRestoresRegistersAndVector) {
  // The host's settings: 2400 8N1, DTR and RTS up, FIFO off, our sentinel in the vector.
  machine::outb(0x3FB, 0x83);
  machine::outb(0x3F8, 48);
  machine::outb(0x3F9, 0);
  machine::outb(0x3FB, 0x03);
  machine::outb(0x3FC, 0x0B);
  PortRec* p = Open();
  ASSERT_NE(nullptr, p);
  ClearPortOptions(p, kOptDropOnClose);
  EXPECT_EQ(2400, p->baud);
  EXPECT_NE(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
  PortOps.SetLine(p, 38400, 2, 7, 2);
  SetUartFifo(0x3F8, true, 8);
  ClosePort(p);
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(48, Com1()->divisor());
  EXPECT_EQ(0x03, Com1()->lcr());
  EXPECT_EQ(0x0B, Com1()->mcr());
  EXPECT_EQ(0, Com1()->ier());
  EXPECT_FALSE(Com1()->fifoEnabled());
  EXPECT_EQ(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
  EXPECT_EQ(nullptr, OpenPorts[1]);
}

TEST_F(UartDriverTest, CloseWithoutRestoreKeepsDtr) {
  PortRec* p = Open();
  ClearPortOptions(p, kOptRestoreState | kOptDropOnClose);
  SetDtr(p, true);
  ClosePort(p);
  EXPECT_EQ(machine::kMcrDtr | machine::kMcrRts, Com1()->mcr() & 0x0B);
  EXPECT_EQ(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
}

TEST_F(UartDriverTest, SavePortStateAroundAShell) {
  PortRec* p = Open();
  PortOps.SetLine(p, 9600, 0, 8, 1);
  PortSaveArea area;
  PortOps.SavePortState(p, area);
  PortOps.DeactivatePort(p, true);
  EXPECT_EQ(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
  EXPECT_EQ(0, Com1()->mcr() & machine::kMcrOut2);
  PortOps.SetLine(p, 300, 1, 7, 2);  // what a child might leave behind
  PortOps.RestorePortState(p, area);
  PortOps.ActivatePort(p, true);
  EXPECT_EQ(12, Com1()->divisor());
  EXPECT_EQ(0x03, Com1()->lcr());
  EXPECT_EQ(0x0D, Com1()->ier());
  EXPECT_NE(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
}

TEST_F(UartDriverTest, SetUartAddressDerivesVectorOrIrq) {
  PortOps.SetUartAddress(1, 0x2F8, 3, 0);
  EXPECT_EQ(0x0B, UartVector[1]);
  PortOps.SetUartAddress(1, 0, 0, 0x72);
  EXPECT_EQ(10, UartIrq[1]);
  PortOps.SetUartAddress(2, 0x3E8, 4, 0);
  EXPECT_EQ(3, Com34Mode);
}

TEST_F(UartDriverTest, Com3TakesAtAddressesOnAnAt) {
  Com34Mode = 2;
  EXPECT_FALSE(IsPs2Machine());
  PortRec* p = nullptr;
  OpenPort(p, 2, 100, 100);
  ASSERT_EQ(0, PortStatus);
  EXPECT_EQ(0x3E8, p->base);
  EXPECT_EQ(4, p->irq);
  ClosePort(p);
  Com34Mode = 0;  // forced PS/2 addresses: no chip there
  OpenPort(p, 2, 100, 100);
  EXPECT_EQ(8906, PortStatus);
  EXPECT_EQ(0x3220, UartBase[2]);
}

TEST_F(UartDriverTest, Irq10UnmasksBothControllersAndAcknowledgesBoth) {
  AttachPeer();
  Com1()->SetIrq(10);
  PortOps.SetUartAddress(0, 0, 10, 0);
  machine::outb(0x21, 0xFF);
  machine::outb(0xA1, 0xFF);
  PortRec* p = Open();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0x72, p->vector);
  EXPECT_TRUE(p->options & kOptSecondPic);
  EXPECT_EQ(0, machine::inb(0xA1) & 0x04);
  EXPECT_EQ(0, machine::inb(0x21) & 0x04);
  PeerSend("hi");
  Pump();
  EXPECT_EQ(2, p->inCount);
  EXPECT_EQ(0, machine::Pics()->master().isr());
  EXPECT_EQ(0, machine::Pics()->slave().isr());
  // A second burst still arrives: no in-service bit was left behind.
  PeerSend("there");
  Pump();
  EXPECT_EQ(7, p->inCount);
  PortOps.DeactivatePort(p, true);
  EXPECT_EQ(0x04, machine::inb(0xA1) & 0x04);
  EXPECT_EQ(0, machine::inb(0x21) & 0x04);  // the cascade stays open
}

TEST_F(UartDriverTest, OutputReachesThePeerIntact) {
  AttachPeer();
  PortRec* p = Open();
  std::string sent;
  for (int i = 0; i < 20000; ++i) {
    uint8_t ch = uint8_t(i * 7 + (i >> 8));
    while (!TransmitReady(p)) machine::MachineIdle(0);
    PutChar(p, ch);
    ASSERT_EQ(0, PortStatus);
    sent.push_back(char(ch));
  }
  EXPECT_EQ(sent, PeerRead());
  EXPECT_EQ(0, p->outCount);
}

// What the program queued before it waited, and the line end it wrote just before the
// queue is dropped (a caller's "n" at a More prompt), is not lost; nor is anything queued
// when the port is put aside for a shell, however much the transmit FIFO held back.
TEST_F(UartDriverTest, OutputQueuedBeforeAFlushOrAShellStillGoesOut) {
  AttachPeer();
  SetUartFifo(0x3F8, true, 8);
  PortRec* p = Open();
  for (char c : std::string("\x1b[sMore [Y/n] >")) PutChar(p, uint8_t(c));
  machine::MachineIdle(0);  // the key wait, and the caller's "n"
  for (char c : std::string("\r\n")) PutChar(p, uint8_t(c));
  FlushOutput(p);
  EXPECT_EQ("\x1b[sMore [Y/n] >\r\n", PeerRead());
  for (char c : std::string("SysOp has left the building...")) PutChar(p, uint8_t(c));
  PortSaveArea area;
  PortOps.SavePortState(p, area);
  PortOps.DeactivatePort(p, true);
  EXPECT_EQ("SysOp has left the building...", PeerRead());
  PortOps.RestorePortState(p, area);
  PortOps.ActivatePort(p, true);
  for (char c : std::string("Thnx")) PutChar(p, uint8_t(c));
  EXPECT_EQ("Thnx", PeerRead());
}

int g_interrupts = 0;
machine::IntHandler g_handler = nullptr;
void CountingHandler(machine::Regs& r) {
  ++g_interrupts;
  g_handler(r);
}

// A 16550A with its FIFOs on asks for output once its transmit FIFO is empty and the
// handler fills it: a sixteenth of the interrupts of a chip that takes one byte at a time.
TEST_F(UartDriverTest, TransmitInterruptFillsTheFifo) {
  struct Case {
    bool fifo;
    int fewest, most;
  };
  for (Case c : {Case{true, 1, 1600 / 16 + 8}, Case{false, 1600, 1 << 30}}) {
    SCOPED_TRACE(c.fifo ? "FIFO on" : "FIFO off");
    TearDown();
    Boot(nullptr);
    AttachPeer();
    SetUartFifo(0x3F8, c.fifo, 8);
    PortRec* p = Open();
    g_handler = machine::GetIntVec(0x0C);
    machine::SetIntVec(0x0C, CountingHandler);
    g_interrupts = 0;
    std::string sent;
    for (int i = 0; i < 1600; ++i) {
      uint8_t ch = uint8_t('a' + i % 26);
      while (!TransmitReady(p)) machine::MachineIdle(0);
      PutChar(p, ch);
      sent.push_back(char(ch));
    }
    EXPECT_EQ(sent, PeerRead());
    EXPECT_GE(g_interrupts, c.fewest);
    EXPECT_LE(g_interrupts, c.most);
    machine::SetIntVec(0x0C, g_handler);
  }
}

TEST_F(UartDriverTest, InputReachesTheRingThroughTheFifo) {
  AttachPeer();
  SetUartFifo(0x3F8, true, 8);
  PortRec* p = Open();
  PeerSend("abc");  // below the trigger level: the character timeout delivers it
  Pump();
  ASSERT_EQ(3, p->inCount);
  uint8_t ch;
  PortOps.PeekChar(p, ch, 2);
  EXPECT_EQ('b', ch);
  GetChar(p, ch);
  EXPECT_EQ('a', ch);
  EXPECT_EQ(0, PortStatus);
  GetChar(p, ch);
  GetChar(p, ch);
  GetChar(p, ch);
  EXPECT_EQ(0xFF, ch);
  EXPECT_EQ(2922, PortStatus);
}

TEST_F(UartDriverTest, RtsFlowControlDropsAtFullMarkAndRisesBelowResume) {
  AttachPeer();
  SetUartFifo(0x3F8, true, 8);
  PortRec* p = Open();
  SetDtr(p, true);
  SetRts(p, true);
  EnableHardwareFlow(p, 4000, 500, 10);
  ASSERT_EQ(0, PortStatus);
  PeerSend(std::string(4500, 'x'));
  Pump(400);
  EXPECT_EQ(0, Com1()->mcr() & machine::kMcrRts);
  EXPECT_GE(p->inCount, 4001);
  EXPECT_LE(p->inCount, 4001 + machine::Uart::kFifoSize);
  EXPECT_EQ(3, PortOps.HardwareFlowState(p));
  EXPECT_EQ(0, p->lostCount);
  uint16_t held = p->inCount;
  Pump(50);
  EXPECT_EQ(held, p->inCount);  // the rest waits at the peer
  uint8_t ch;
  while (p->inCount > 500) GetChar(p, ch);
  EXPECT_EQ(0, Com1()->mcr() & machine::kMcrRts);
  GetChar(p, ch);  // leaves 499 waiting
  EXPECT_EQ(machine::kMcrRts, Com1()->mcr() & machine::kMcrRts);
  Pump(100);
  EXPECT_EQ(499 + 4500 - held, p->inCount);
}

// Each chip kind carries a stream both ways through the handler under RTS flow control:
// the 8250B without the handler's re-arm, the 16450 and 16550 a byte at a time, the
// 16550A through its FIFO.
TEST_F(UartDriverTest, EveryKindCarriesBothWaysWithoutLoss) {
  for (const char* kind : {"8250B", "16450", "16550", "16550A"}) {
    SCOPED_TRACE(kind);
    TearDown();
    Boot(kind);
    AttachPeer();
    SetUartFifo(0x3F8, true, 8);
    PortRec* p = Open();
    ASSERT_NE(nullptr, p);
    SetDtr(p, true);
    SetRts(p, true);
    EnableHardwareFlow(p, 4000, 500, 10);
    std::string sent;
    for (int i = 0; i < 20000; ++i) {
      uint8_t ch = uint8_t(i * 7 + (i >> 8));
      while (!TransmitReady(p)) machine::MachineIdle(0);
      PutChar(p, ch);
      sent.push_back(char(ch));
    }
    EXPECT_TRUE(sent == PeerRead());
    // The peer sends more than the ring holds while the door reads only now and then.
    std::string in;
    for (int i = 0; i < 30000; ++i) in.push_back(char('a' + i % 26));
    size_t off = 0;
    std::string got;
    for (int round = 0; round < 20000 && got.size() < in.size(); ++round) {
      ssize_t n = off < in.size() ? write(peer_, in.data() + off, in.size() - off) : 0;
      if (n > 0) off += size_t(n);
      machine::MachineIdle(0);
      if (round % 3 != 0) continue;
      uint8_t ch;
      while (CharReady(p)) {
        GetChar(p, ch);
        ASSERT_EQ(0, PortStatus);
        got.push_back(char(ch));
      }
    }
    EXPECT_EQ(in.size(), got.size());
    EXPECT_TRUE(in == got);
    ClosePort(p);
  }
}

TEST_F(UartDriverTest, SendsXoffAtMarkAndXonBelowIt) {
  AttachPeer();
  PortRec* p = Open();
  PortOps.SetSoftwareFlow(p, true, 100, 50, 0x01);
  ASSERT_EQ(0, PortStatus);
  PeerSend(std::string(120, 'y'));
  Pump(200);
  EXPECT_EQ(std::string(1, '\x13'), PeerRead());
  EXPECT_EQ(3, PortOps.SoftwareFlowState(p));
  uint8_t ch;
  while (p->inCount >= 50) GetChar(p, ch);
  EXPECT_EQ(std::string(1, '\x11'), PeerRead());
  EXPECT_EQ(1, PortOps.SoftwareFlowState(p));
}

// A caller that has stopped reading: the holding register stays full, so the XOFF cannot
// go out at once. It goes first in the output ring, ahead of what was queued, and no byte
// of the output is lost to it, nor to a break.
TEST_F(UartDriverTest, XoffToAStalledLineGoesAheadOfQueuedOutput) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  int small = 4096;
  for (int fd : sv) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  machine::SerialAttachLine(0, machine::MakeFdEndpoint(sv[0], sv[0], false));
  peer_ = sv[1];
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  PortRec* p = Open();
  PortOps.SetSoftwareFlow(p, true, 100, 50, 0x01);
  std::string sent;
  for (int i = 0; p->outCount < 3000; ++i) {
    PutChar(p, uint8_t('A' + i % 26));
    ASSERT_EQ(0, PortStatus);
    sent.push_back(char('A' + i % 26));
    Pump(1);
  }
  uint16_t queued = p->outCount;
  // A break needs the holding register too: it is refused rather than written over it.
  PortOps.SendBreak(p);
  EXPECT_EQ(12923, PortStatus);
  PeerSend(std::string(120, 'y'));
  Pump(20);
  EXPECT_EQ(3, PortOps.SoftwareFlowState(p));
  EXPECT_EQ(queued + 1, p->outCount);
  std::string got;
  for (int i = 0; i < 100 && p->outCount != 0; ++i) got += PeerRead();
  got += PeerRead();
  size_t xoff = got.find('\x13');
  ASSERT_NE(std::string::npos, xoff);
  EXPECT_LE(xoff, got.size() - 1 - queued);
  got.erase(xoff, 1);
  EXPECT_TRUE(sent == got) << "sent " << sent.size() << ", the peer got " << got.size();
}

TEST_F(UartDriverTest, BreakShiftsOutAZeroAndRestoresLineControl) {
  AttachPeer();
  PortRec* p = Open();
  PortOps.SetLine(p, 9600, 2, 7, 1);
  PutChar(p, 'a');
  PortOps.SendBreak(p);
  EXPECT_EQ(0, PortStatus);
  EXPECT_EQ(0x1A, Com1()->lcr());
  EXPECT_EQ(std::string("a\0", 2), PeerRead());
}

TEST_F(UartDriverTest, ObeysXoffAndXonFromTheLine) {
  AttachPeer();
  PortRec* p = Open();
  PortOps.SetSoftwareFlow(p, true, 0, 0, 0x02);
  PeerSend("\x13");
  Pump();
  EXPECT_EQ(2, PortOps.SoftwareFlowState(p));
  PutChar(p, 'A');
  PutChar(p, 'B');
  EXPECT_EQ("", PeerRead());
  PeerSend("\x11");
  Pump();
  EXPECT_EQ("AB", PeerRead());
  EXPECT_EQ(0, p->inCount);  // flow characters are never stored
}

TEST_F(UartDriverTest, FullRingCountsLostCharactersReportedByNextGetChar) {
  AttachPeer();
  PortRec* p = Open(10, 10);
  PeerSend("0123456789ABCDE");
  Pump();
  EXPECT_EQ(10, p->inCount);
  EXPECT_EQ(5, p->lostCount);
  uint8_t ch;
  GetChar(p, ch);
  EXPECT_EQ('0', ch);
  EXPECT_EQ(12921, PortStatus);
  EXPECT_EQ(0, p->lostCount);
  GetChar(p, ch);
  EXPECT_EQ(0, PortStatus);
}

TEST_F(UartDriverTest, ParityAndOverrunErrorsReportedByNextGetChar) {
  AttachPeer();
  SetUartFifo(0x3F8, true, 8);
  PortRec* p = Open();
  Com1()->InjectReceived('p', machine::kLsrPe);
  Pump();
  uint8_t ch;
  GetChar(p, ch);
  EXPECT_EQ('p', ch);
  EXPECT_EQ(12902, PortStatus);
  // Seventeen characters while interrupts are off: the FIFO overruns.
  machine::Cli();
  for (int i = 0; i < 17; ++i) Com1()->InjectReceived(uint8_t('a' + i), 0);
  machine::Sti();
  Pump();
  EXPECT_EQ(16, p->inCount);
  GetChar(p, ch);
  EXPECT_EQ('a', ch);
  EXPECT_EQ(12901, PortStatus);
  GetChar(p, ch);
  EXPECT_EQ(0, PortStatus);
}

TEST_F(UartDriverTest, PeerClosingDropsCarrierWithADelta) {
  AttachPeer();
  PortRec* p = Open();
  EXPECT_TRUE(CarrierDetected(p));
  ReadModemStatus(p, 0xF0);  // clear the change flags seen so far
  close(peer_);
  peer_ = -1;
  Pump();
  uint8_t ms = ReadModemStatus(p, 0xFF);
  EXPECT_EQ(0, ms & 0x80);
  EXPECT_EQ(0x08, ms & 0x08);
  EXPECT_FALSE(CarrierDetected(p));
  EXPECT_FALSE(CarrierDetected(p));
  // The change flag outlives the carrier tests until a caller clears it.
  EXPECT_EQ(0x08, ReadModemStatus(p, 0xF0) & 0x08);
  EXPECT_EQ(0, ReadModemStatus(p, 0xFF) & 0x0F);
}

TEST_F(UartDriverTest, DroppingDtrHangsUpThePeer) {
  AttachPeer();
  PortRec* p = Open();
  SetDtr(p, false);
  Pump();
  char c;
  EXPECT_EQ(0, read(peer_, &c, 1));  // end of file at the peer
  EXPECT_FALSE(CarrierDetected(p));
}

TEST_F(UartDriverTest, ExitHookClosesOpenPorts) {
  PortRec* p = Open();
  ASSERT_NE(nullptr, OpenPorts[1]);
  for (int i = 0; i < 4 && rt::ExitProc; ++i) {
    rt::ExitProcFn fn = rt::ExitProc;
    fn();
  }
  EXPECT_EQ(nullptr, OpenPorts[1]);
  EXPECT_EQ(machine::IntHandler(Sentinel), machine::GetIntVec(0x0C));
  (void)p;
}

}  // namespace

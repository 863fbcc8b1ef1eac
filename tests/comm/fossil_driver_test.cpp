// The FOSSIL driver set: the interrupt 14h requests each operation makes (against a
// scripted driver that records the register block), and a whole conversation through the
// machine's FOSSIL service with its line on a socketpair.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/fossil_driver.h"
#include "comm/helpers.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "edge/endpoint.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/dos/int21.h"
#include "machine/dos/process.h"
#include "machine/fossil.h"
#include "machine/idle.h"
#include "machine/memory.h"
#include "machine/serial.h"
#include "machine/subsystems.h"
#include "platform/runtime.h"

namespace {

struct Call {
  uint8_t ah, al;
  uint16_t bx, cx, dx;
};

std::vector<Call> g_calls;
// How the scripted driver answers a request (after the default answer below).
std::function<void(uint8_t fn, machine::Regs&)> g_answer;
uint16_t g_reported = 0;

// A FOSSIL driver that answers initialise with its signature, status with a ready line,
// and everything else with the registers as they came, as the interface's drivers do.
void ScriptedFossil(machine::Regs& r) {
  g_calls.push_back({r.ah, r.al, r.bx, r.cx, r.dx});
  uint8_t fn = r.ah;
  switch (fn) {
    case 0x04: r.ax = 0x1954; break;
    case 0x00: r.ax = 0x6088; break;  // status after setting the line
    case 0x03: r.ax = 0x6088; break;  // room to send, nothing received; DCD
    case 0x1B: {
      uint32_t at = machine::Linear(r.es, r.di);
      const uint8_t info[19] = {19, 0, 5, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x10,
                                0x00, 0x10, 0xFF, 0x0F, 80, 25, 0xE3};
      for (int i = 0; i < 19; ++i) machine::PokeB(at + i, info[i]);
      r.ax = 19;
      break;
    }
  }
  if (g_answer) g_answer(fn, r);
}

void Recorder(void*, uint16_t& code) { g_reported = code; }

class FossilDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 8; ++i) unsetenv(("VANTOR_COM" + std::to_string(i)).c_str());
    unsetenv("VANTOR_FOSSIL");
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
    FossilModuleInit();
    machine::FossilInit();
    g_calls.clear();
    g_answer = nullptr;
    g_reported = 0;
    machine::Sti();
  }
  void TearDown() override {
    for (int i = 1; i <= kOpenPortsSize; ++i)
      if (OpenPorts[i]) OpenPorts[i]->closeProc(OpenPorts[i]);
    machine::FossilShutdown();
    machine::SetIntVec(machine::kIntFossil, nullptr);
    if (peer_ >= 0) close(peer_);
    machine::SerialShutdown();
    machine::PicShutdown();
    machine::UseRealClock();
  }

  // COM2 through the scripted driver.
  PortRec* OpenScripted() {
    machine::SetIntVec(machine::kIntFossil, ScriptedFossil);
    PortRec* p = nullptr;
    OpenPort(p, 1, 5000, 5000);
    EXPECT_EQ(0, PortStatus);
    if (p) p->errorHandler = Recorder;
    g_calls.clear();
    g_reported = 0;
    return p;
  }

  int peer_ = -1;
};

TEST_F(FossilDriverTest, OpenInitialisesAndReadsTheRateFromTheDriver) {
  machine::SetIntVec(machine::kIntFossil, ScriptedFossil);
  PortRec* p = nullptr;
  OpenPort(p, 1, 5000, 5000);
  ASSERT_NE(nullptr, p);
  ASSERT_GE(g_calls.size(), 2u);
  EXPECT_EQ(0x04, g_calls[0].ah);
  EXPECT_EQ(0, g_calls[0].bx);
  EXPECT_EQ(1, g_calls[0].dx);
  EXPECT_EQ(0x1B, g_calls[1].ah);
  EXPECT_EQ(kFossilInfoRequest, g_calls[1].cx);
  EXPECT_EQ(9600, p->baud);  // rate code 7 in the answer's line byte
  EXPECT_EQ(8, p->dataBits);
  EXPECT_EQ(0xA077, p->options);
  EXPECT_EQ(65535, p->inSize);
  EXPECT_FALSE(p->bufferedOutput);
  EXPECT_GE(p->tableIndex, 9);
  EXPECT_EQ(p, OpenPorts[p->tableIndex]);
  // Closing asks nothing of the driver: it stays initialised, DTR as it was.
  g_calls.clear();
  uint8_t entry = p->tableIndex;
  ClosePort(p);
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(nullptr, OpenPorts[entry]);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FossilDriverTest, OpenWithoutADriverReportsItAndLeavesNoPort) {
  machine::SetIntVec(machine::kIntFossil, [](machine::Regs& r) { r.ax = 0; });
  PortRec* p = nullptr;
  OpenPort(p, 0, 5000, 5000);
  EXPECT_EQ(kPortNoFossil, PortStatus);
  EXPECT_EQ(nullptr, p);
  for (int i = 1; i <= kOpenPortsSize; ++i) EXPECT_EQ(nullptr, OpenPorts[i]);
}

TEST_F(FossilDriverTest, SetLineSendsTheLineByteOrRefuses) {
  struct Case {
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    bool unchangedAnswer;
    uint16_t status;
    int lineByte;  // -1: no request
  };
  const Case cases[] = {
      {19200, 0, 8, 1, false, 0, 0x03},
      {38400, 0, 8, 1, false, 0, 0x23},
      {2400, 2, 7, 2, false, 0, 0xA0 | 0x18 | 0x04 | 0x02},  // even: parity bits 3
      {300, 1, 8, 1, false, 0, 0x40 | 0x08 | 0x03},
      {0, 0, 8, 1, false, 0, 0xE3},  // keep the rate: the record's 9600
      {57600, 0, 8, 1, false, kPortBadBaud, -1},
      {9600, 3, 8, 1, false, kPortBadParity, -1},  // mark
      {9600, 4, 8, 1, false, kPortBadParity, -1},  // space
      {9600, 0, 8, 1, true, kPortFossilLineUnchanged, 0xE3},
  };
  for (const Case& c : cases) {
    PortRec* p = OpenScripted();
    ASSERT_NE(nullptr, p);
    g_answer = nullptr;
    if (c.unchangedAnswer)
      g_answer = [](uint8_t fn, machine::Regs& r) {
        if (fn == 0x00) r.ax = g_calls.back().al;  // back as it was sent
      };
    PortOps.SetLine(p, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(c.status, PortStatus) << c.baud << " parity " << int(c.parity);
    EXPECT_EQ(c.status, g_reported) << "handed to the error handler without 10000";
    if (c.lineByte < 0) {
      EXPECT_TRUE(g_calls.empty()) << c.baud;
    } else {
      ASSERT_EQ(1u, g_calls.size());
      EXPECT_EQ(0x00, g_calls[0].ah);
      EXPECT_EQ(c.lineByte, g_calls[0].al) << c.baud;
      EXPECT_EQ(1, g_calls[0].dx);
    }
    if (c.status == 0 && c.baud != 0) {
      EXPECT_EQ(c.baud, p->baud);
    }
    g_answer = nullptr;
    ClosePort(p);
  }
}

TEST_F(FossilDriverTest, FlowControlRequestsKeepTheOtherKind) {
  PortRec* p = OpenScripted();
  ASSERT_NE(nullptr, p);
  EnableHardwareFlow(p, 4000, 500, 10);
  EXPECT_EQ(0, PortStatus);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(0x0F, g_calls[0].ah);
  EXPECT_EQ(0x02, g_calls[0].al);
  EXPECT_EQ(1, PortOps.HardwareFlowState(p));
  // Both kinds of software flow on top: obey (0x01) and send (0x08), CTS/RTS kept.
  g_calls.clear();
  PortOps.SetSoftwareFlow(p, true, 100, 50, 0x03);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(0x0B, g_calls[0].al);
  EXPECT_EQ(1, PortOps.SoftwareFlowState(p));
  // Hardware flow off leaves the software bits.
  g_calls.clear();
  PortOps.SetHardwareFlow(p, false, 0, 0, 0);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(0x09, g_calls[0].al);
  EXPECT_EQ(0, PortOps.HardwareFlowState(p));
  // RTS without CTS is nothing this driver can do.
  g_calls.clear();
  PortOps.SetHardwareFlow(p, true, 4000, 500, 0x02);
  EXPECT_EQ(kPortNotPossible, PortStatus);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FossilDriverTest, CharactersAndTheirFailures) {
  PortRec* p = OpenScripted();
  ASSERT_NE(nullptr, p);
  uint8_t ch = 0x55;
  // Nothing received: 12922, ch untouched.
  GetChar(p, ch);
  EXPECT_EQ(12922, PortStatus);
  EXPECT_EQ(0x55, ch);
  // Data ready, but the receive fails (AH bits 0-2 all set): 12923 and 0xFF.
  g_answer = [](uint8_t fn, machine::Regs& r) {
    if (fn == 0x03) {
      r.ah = 0x61;
    } else if (fn == 0x02) {
      r.ax = 0x8700;
    }
  };
  GetChar(p, ch);
  EXPECT_EQ(12923, PortStatus);
  EXPECT_EQ(0xFF, ch);
  g_answer = [](uint8_t fn, machine::Regs& r) {
    if (fn == 0x03) {
      r.ah = 0x61;
    } else if (fn == 0x02) {
      r.ax = 0x6041;
    } else if (fn == 0x0C) {
      r.ax = 0x0042;
    }
  };
  GetChar(p, ch);
  EXPECT_EQ(0, PortStatus);
  EXPECT_EQ('A', ch);
  PortOps.PeekChar(p, ch, 1);
  EXPECT_EQ('B', ch);
  PortOps.PeekChar(p, ch, 2);  // the driver shows only the next one
  EXPECT_EQ(18904, PortStatus);
  EXPECT_EQ(0xFF, ch);
  g_answer = [](uint8_t fn, machine::Regs& r) {
    if (fn == 0x0C) r.ax = 0xFFFF;
    if (fn == 0x0B) r.ax = 0;
  };
  ch = 0x77;
  PortOps.PeekChar(p, ch, 1);
  EXPECT_EQ(12922, PortStatus);
  EXPECT_EQ(0x77, ch);
  // Sending with the waiting function (option 0x2000) keeps the status answer.
  g_calls.clear();
  PutChar(p, 'x');
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(0x01, g_calls[0].ah);
  EXPECT_EQ('x', g_calls[0].al);
  // Without it, a refused character is 12921.
  ClearPortOptions(p, kOptFossilWait);
  PutChar(p, 'y');
  EXPECT_EQ(0x0B, g_calls.back().ah);
  EXPECT_EQ(12921, PortStatus);
  // The output count stays 0, so a drain returns at once.
  g_calls.clear();
  DrainOutput(p, 10);
  EXPECT_EQ(0, PortStatus);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FossilDriverTest, BufferStatusByOptions) {
  struct Case {
    uint16_t options;
    uint16_t outFree;  // driver's free output space of 4096
    uint16_t wantOutFree, wantOutUsed;
  };
  const Case cases[] = {
      {0xA077, 4095, 65535, 0},  // default: more than nine-tenths empty, used 1 -> 0
      {0xA077, 3000, 0, 1096},
      {0xE077, 4095, 4096, 0},  // raw with the empty-ring correction
      {0x6077, 4095, 4095, 1},  // raw, no correction
  };
  for (const Case& c : cases) {
    PortRec* p = OpenScripted();
    ASSERT_NE(nullptr, p);
    p->options = c.options;
    uint16_t outFree = c.outFree;
    g_answer = [outFree](uint8_t fn, machine::Regs& r) {
      if (fn == 0x1B) {
        uint32_t at = machine::Linear(r.es, r.di);
        machine::PokeB(at + 10, 0xF6);  // 4086 free of 4096 input
        machine::PokeB(at + 11, 0x0F);
        machine::PokeB(at + 14, uint8_t(outFree));
        machine::PokeB(at + 15, uint8_t(outFree >> 8));
      }
    };
    uint16_t inFree = 0, of = 0, inUsed = 0, outUsed = 0;
    PortOps.GetBufferStatus(p, inFree, of, inUsed, outUsed);
    EXPECT_EQ(4086, inFree);
    EXPECT_EQ(10, inUsed);
    EXPECT_EQ(c.wantOutFree, of) << std::hex << c.options << " " << c.outFree;
    EXPECT_EQ(c.wantOutUsed, outUsed) << std::hex << c.options << " " << c.outFree;
    g_answer = nullptr;
    ClosePort(p);
  }
}

TEST_F(FossilDriverTest, OperationsWithoutACounterpart) {
  PortRec* p = OpenScripted();
  ASSERT_NE(nullptr, p);
  bool dtr = false, rts = false;
  PortOps.GetModemLines(p, dtr, rts);
  EXPECT_EQ(18911, PortStatus);
  EXPECT_TRUE(dtr && rts);
  for (auto op : {+[](PortRec* q) { PortOps.SendBreak(q); },
                  +[](PortRec* q) { PortOps.SetFlowChars(q, 'a', 'b', true); }}) {
    g_reported = 0;
    PortStatus = 0;
    op(p);
    EXPECT_EQ(18911, PortStatus);
    EXPECT_EQ(18911, g_reported);
  }
  g_reported = 0;
  PortOps.SetUartAddress(1, 0x2F8, 3, 0);
  EXPECT_EQ(18911, PortStatus);
  EXPECT_EQ(0, g_reported);  // not through the error handler
  EXPECT_TRUE(g_calls.empty());
}

// The door's way with a FOSSIL port, through the machine's own service on a real line.
TEST_F(FossilDriverTest, ConversationThroughTheService) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  machine::SerialAttachLine(0, machine::MakeFdEndpoint(sv[0], sv[0], false));
  peer_ = sv[1];
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  PortRec* p = nullptr;
  OpenPort(p, 0, 5000, 5000);
  ASSERT_EQ(0, PortStatus);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(CarrierDetected(p));
  SetDtr(p, true);
  SetRts(p, true);
  EnableHardwareFlow(p, 4000, 500, 10);
  EXPECT_EQ(0, PortStatus);
  for (char c : std::string("hello\xFF")) {
    while (!TransmitReady(p)) machine::MachineIdle(1);
    PutChar(p, uint8_t(c));
  }
  auto peerGets = [&](size_t want) {
    std::string got;
    for (int i = 0; i < 50 && got.size() < want; ++i) {
      machine::MachineIdle(1);
      char buf[64];
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n > 0) got.append(buf, size_t(n));
    }
    return got;
  };
  EXPECT_EQ("hello\xFF", peerGets(6));
  // A purge drops only what the line has not taken: what it would have taken at once goes.
  for (char c : std::string("bye\r\n")) PutChar(p, uint8_t(c));
  FlushOutput(p);
  EXPECT_EQ("bye\r\n", peerGets(5));
  ASSERT_EQ(2, write(peer_, "ok", 2));
  std::string in;
  for (int i = 0; i < 50 && in.size() < 2; ++i) {
    machine::MachineIdle(1);
    if (CharReady(p)) {
      uint8_t ch;
      GetChar(p, ch);
      EXPECT_EQ(0, PortStatus);
      in.push_back(char(ch));
    }
  }
  EXPECT_EQ("ok", in);
  // Closing leaves the caller connected.
  ClosePort(p);
  machine::MachineIdle(1);
  char c;
  EXPECT_EQ(-1, read(peer_, &c, 1));
  EXPECT_EQ(EAGAIN, errno);
  // The caller hanging up is seen as lost carrier by the next open.
  close(peer_);
  peer_ = -1;
  OpenPort(p, 0, 5000, 5000);
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 20 && CarrierDetected(p); ++i) machine::MachineIdle(1);
  EXPECT_FALSE(CarrierDetected(p));
}

// The serial side replacing the line under a port the service took over: the very next
// requests (status, transmit, with no idle pass between) go to the new line, never to the
// one that is gone.
TEST_F(FossilDriverTest, RequestsFollowALineTheSerialSideReplaced) {
  int first[2], second[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, first));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, second));
  machine::SerialAttachLine(0, machine::MakeFdEndpoint(first[0], first[0], false));
  PortRec* p = nullptr;
  OpenPort(p, 0, 5000, 5000);
  ASSERT_NE(nullptr, p);
  EXPECT_TRUE(CarrierDetected(p));
  machine::SerialAttachLine(0, machine::MakeFdEndpoint(second[0], second[0], false));
  close(first[1]);  // the old line's far end is gone with it
  for (char c : std::string("new line")) {
    EXPECT_TRUE(CarrierDetected(p));
    ASSERT_TRUE(TransmitReady(p));
    PutChar(p, uint8_t(c));
  }
  peer_ = second[1];
  fcntl(peer_, F_SETFL, O_NONBLOCK);
  std::string got;
  for (int i = 0; i < 50 && got.size() < 8; ++i) {
    machine::MachineIdle(1);
    char buf[64];
    ssize_t n = read(peer_, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
  }
  EXPECT_EQ("new line", got);
  ClosePort(p);
}

}  // namespace

// Opening the caller's port with the drop file's driver, the configured address and IRQ,
// the carrier check after opening and the port failures that end the door.
#include "doorkit/caller_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "comm/modem.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/shell_to_dos.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "door_fixture.h"
#include "edge/endpoint.h"
#include "machine/cpu.h"
#include "machine/dos/exec.h"
#include "machine/dos/memory.h"
#include "machine/dos/paths.h"
#include "machine/ems.h"
#include "machine/fossil.h"
#include "machine/idle.h"
#include "machine/serial.h"
#include "machine/subsystems.h"
#include "machine/xms.h"
#include "shell/command.h"
#include "shell/env.h"

namespace {

class CallerPortTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    DoorState.LocalMode = false;
    DoorState.CarrierCheck = true;
    DoorInfo.SetByte(di::kComPort, 1);
    DoorInfo.SetByte(di::kPortDriver, 0);
    BbsConfig.SetByte(bc::kPortIrq, 0);
    BbsConfig.SetU16(bc::kPortBase, 0);
    saved_base_ = UartBase[1];
    saved_irq_ = UartIrq[1];
    saved_vector_ = UartVector[1];
    AttachPeer();
  }
  void TearDown() override {
    if (DoorState.Port) CloseCallerPort();
    for (int i = 1; i <= kOpenPortsSize; ++i)
      if (OpenPorts[i]) OpenPorts[i]->closeProc(OpenPorts[i]);
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
    // Closing leaves a FOSSIL port initialised, and it would take the next test's line
    // from the UART: deinitialise it, as the host would after the door.
    machine::Regs r{};
    r.ah = 0x05;
    r.dx = 0;
    machine::Intr(0x14, r);
    machine::SerialAttachLine(0, nullptr);
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
    UartBase[1] = saved_base_;
    UartIrq[1] = saved_irq_;
    UartVector[1] = saved_vector_;
    InstallNoPortDriver();
  }

  void AttachPeer() {
    // A port closed with DTR dropped (a failed start leaves the drop-on-close option on)
    // would hang the next line up as it is attached; a new call starts with DTR up.
    if (machine::Uart* u = machine::SerialUart(0))
      u->Write(machine::kUartMcr, uint8_t(u->mcr() | machine::kMcrDtr | machine::kMcrRts));
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    machine::SerialAttachLine(0, machine::MakeFdEndpoint(sv[0], sv[0], false));
    peer_ = sv[1];
    fcntl(peer_, F_SETFL, O_NONBLOCK);
  }
  void HangUpPeer() {
    close(peer_);
    peer_ = -1;
    for (int i = 0; i < 20; ++i) machine::MachineIdle(0);
  }
  std::string PeerRead() {
    std::string got;
    for (int i = 0; i < 30; ++i) {
      machine::MachineIdle(0);
      char buf[4096];
      ssize_t n;
      while (peer_ >= 0 && (n = read(peer_, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    }
    return got;
  }

  int peer_ = -1;
  uint16_t saved_base_;
  uint8_t saved_irq_, saved_vector_;
};

TEST_F(CallerPortTest, UartPortOpensWithLinesUpFlowOnAndStaysUpAfterClose) {
  SetUartFifo(0x3F8, false, 0);
  OpenCallerPort();
  ASSERT_NE(nullptr, DoorState.Port);
  EXPECT_TRUE(DoorState.UartDriver);
  EXPECT_NE(nullptr, DoorState.Modem);
  machine::Uart* u = machine::SerialUart(0);
  EXPECT_EQ(machine::kMcrDtr | machine::kMcrRts, u->mcr() & (machine::kMcrDtr | machine::kMcrRts));
  EXPECT_TRUE(UartFifoOn(0x3F8));  // they were off; the door switches them on
  EXPECT_FALSE(PortOptionsSet(DoorState.Port, kOptDropOnClose));
  EXPECT_EQ(1, PortOps.HardwareFlowState(DoorState.Port));
  PutChar(DoorState.Port, 'x');
  EXPECT_EQ("x", PeerRead());
  CloseCallerPort();
  EXPECT_EQ(nullptr, DoorState.Port);
  EXPECT_FALSE(DoorState.CarrierCheck);
  // Closing leaves the line up: the host finds its caller still there.
  EXPECT_EQ(machine::kMcrDtr | machine::kMcrRts, u->mcr() & (machine::kMcrDtr | machine::kMcrRts));
  EXPECT_TRUE(u->line()->Connected());
}

TEST_F(CallerPortTest, ConfiguredAddressAndIrqGoToTheUartTable) {
  struct Case {
    uint8_t com, irq;
    uint16_t base;
    bool taken;
    uint8_t vector;
  } cases[] = {
      {2, 3, 0x2F8, true, 0x0B},
      {2, 10, 0x2F8, true, 0x72},
      {2, 15, 0x2F8, true, 0x77},
      {2, 1, 0x2F8, false, 0},    // no vector for IRQ 1
      {2, 16, 0x2F8, false, 0},   // nor above 15
      {2, 5, 0, false, 0},        // only one of the two set: neither is used
      {2, 0, 0x2E8, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "IRQ " << int(c.irq) << " base " << c.base);
    UartBase[1] = 0x1234;
    UartIrq[1] = 9;
    UartVector[1] = 0x71;
    DoorInfo.SetByte(di::kComPort, c.com);
    BbsConfig.SetByte(bc::kPortIrq, c.irq);
    BbsConfig.SetU16(bc::kPortBase, c.base);
    DoorState.CarrierCheck = false;  // nothing sits at 0x1234
    int code = -1;
    try {
      OpenCallerPort();
    } catch (const HaltCalled& h) {
      code = h.code;
    }
    if (c.taken) {
      EXPECT_EQ(c.base, UartBase[1]);
      EXPECT_EQ(c.irq, UartIrq[1]);
      EXPECT_EQ(c.vector, UartVector[1]);
    } else {
      EXPECT_EQ(0x1234, UartBase[1]);
      EXPECT_EQ(9, UartIrq[1]);
      EXPECT_EQ(0x71, UartVector[1]);
      EXPECT_EQ(202, code);  // the default-less entry finds no UART
    }
    if (DoorState.Port) CloseCallerPort();
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
  }
}

TEST_F(CallerPortTest, FossilPortIgnoresTheAddressAndWaitsToSend) {
  DoorInfo.SetByte(di::kPortDriver, 3);
  BbsConfig.SetByte(bc::kPortIrq, 3);
  BbsConfig.SetU16(bc::kPortBase, 0x2F8);
  OpenCallerPort();
  ASSERT_NE(nullptr, DoorState.Port);
  EXPECT_FALSE(DoorState.UartDriver);
  EXPECT_EQ(saved_base_, UartBase[1]);
  EXPECT_TRUE(PortOptionsSet(DoorState.Port, kOptFossilWait | kOptFossilFixFree));
  EXPECT_EQ(1, PortOps.HardwareFlowState(DoorState.Port));
  PutChar(DoorState.Port, 'f');
  EXPECT_EQ("f", PeerRead());
  CloseCallerPort();
  EXPECT_TRUE(machine::SerialUart(0)->line() == nullptr ||
              machine::SerialUart(0)->line()->Connected());
}

TEST_F(CallerPortTest, PortFailuresEndWithTheirCodes) {
  struct Case {
    const char* what;
    uint8_t com, driver;
    bool hang_up, carrier_check, fossil_off;
    int code;  // -1: opens
  } cases[] = {
      {"caller gone before the open", 1, 0, true, true, false, 99},
      {"caller gone, FOSSIL", 1, 3, true, true, false, 99},
      {"caller gone, -C given", 1, 0, true, false, false, -1},
      {"COM5 without a chip", 5, 0, false, true, false, 202},
      {"COM0", 0, 0, false, true, false, 202},
      {"COM9", 9, 0, false, true, false, 202},
      {"no FOSSIL driver", 1, 3, false, true, true, 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.hang_up) HangUpPeer();
    DoorInfo.SetByte(di::kComPort, c.com);
    DoorInfo.SetByte(di::kPortDriver, c.driver);
    DoorState.CarrierCheck = c.carrier_check;
    if (c.fossil_off) {
      setenv("VANTOR_FOSSIL", "off", 1);
      machine::FossilShutdown();
      machine::FossilInit();
    }
    int code = -1;
    try {
      OpenCallerPort();
    } catch (const HaltCalled& h) {
      code = h.code;
    }
    if (c.fossil_off) {
      unsetenv("VANTOR_FOSSIL");
      machine::FossilInit();
      EXPECT_TRUE(machine::FossilLoaded());
    }
    EXPECT_EQ(c.code, code);
    // A failed open leaves no port; a port open without carrier is the exit handler's.
    if (c.code != -1 && c.code != 99) {
      EXPECT_EQ(nullptr, DoorState.Port);
    }
    if (DoorState.Port) CloseCallerPort();
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
  }
}

// The whole remote road over each driver: what the door writes reaches the caller, what
// the caller types (cursor sequences included) comes out of GetKey, and a hang-up during a
// key wait ends the door with 99.
TEST_F(CallerPortTest, CallerKeysAndOutputOverEachDriver) {
  for (uint8_t driver : {0, 3}) {
    SCOPED_TRACE(driver == 3 ? "FOSSIL" : "UART");
    TearDown();
    SetUp();
    DoorInfo.SetByte(di::kPortDriver, driver);
    DoorState.CarrierCheck = true;
    OpenCallerPort();
    ASSERT_NE(nullptr, DoorState.Port);
    DoorWrite("Reason: ");
    EXPECT_EQ("Reason: ", PeerRead());
    const std::string typed = "ok\x1b[A\r";
    ASSERT_EQ(ssize_t(typed.size()), write(peer_, typed.data(), typed.size()));
    EXPECT_EQ('o', GetKey());
    EXPECT_EQ('k', GetKey());
    EXPECT_EQ(kKeyUp, GetKey());
    EXPECT_TRUE(DoorState.KeyFromCaller);
    EXPECT_EQ('\r', GetKey());
    HangUpPeer();
    int code = -1;
    try {
      GetKey();
    } catch (const HaltCalled& h) {
      code = h.code;
    }
    EXPECT_EQ(99, code);
  }
}

// The receive ring is a setting: a smaller one gets flow marks that fit it (the usual
// ring keeps 4000 and 500), and a caller who sends far more than it holds while the door
// reads slowly loses nothing, through either driver (the FOSSIL service's buffers made as
// small for the FOSSIL case).
TEST_F(CallerPortTest, SmallerRingsKeepFlowControlAndEveryByte) {
  struct Case {
    uint8_t driver;
    uint16_t ring, full, resume;
  } cases[] = {{0, 5000, 4000, 500}, {0, 9000, 4000, 500}, {0, 200, 160, 20},
               {0, 64, 32, 10}, {3, 200, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "driver " << int(c.driver) << ", ring " << c.ring);
    TearDown();
    SetUp();
    DoorInfo.SetByte(di::kPortDriver, c.driver);
    DoorState.PortInSize = c.ring;
    if (c.driver == 3) machine::FossilSetBufferSize(c.ring);
    OpenCallerPort();
    ASSERT_NE(nullptr, DoorState.Port);
    if (c.driver == 0) {
      EXPECT_EQ(1, PortOps.HardwareFlowState(DoorState.Port));
      EXPECT_EQ(c.full, DoorState.Port->fullMark);
      EXPECT_EQ(c.resume, DoorState.Port->resumeMark);
    }
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent += char('!' + i * 7 % 90);
    size_t at = 0;
    std::string got;
    for (int pass = 0; pass < 20000 && got.size() < sent.size(); ++pass) {
      if (at < sent.size()) {
        ssize_t n = write(peer_, sent.data() + at, sent.size() - at);
        if (n > 0) at += size_t(n);
      }
      machine::MachineIdle(0);
      for (int k = 0; k < 7 && CharReady(DoorState.Port); ++k) {  // a slow reader
        uint8_t ch = 0;
        GetChar(DoorState.Port, ch);
        ASSERT_EQ(0, PortStatus) << "after " << got.size() << " bytes";
        got += char(ch);
      }
    }
    EXPECT_EQ(sent, got);
    CloseCallerPort();
    if (c.driver == 3) machine::FossilSetBufferSize(0);
  }
}

// While the sysop's shell runs, another program takes all free memory, scribbles over it
// and gives it back; the receive ring must lie in that freed memory at the time.
const uint8_t* g_ring = nullptr;
bool g_ring_freed = false;
std::string g_swap_dir, g_medium_seen;
void ScribbleOverFreeMemory() {
  g_ring_freed = *g_ring == machine::kFreedFill;
  std::string cmd = "ls '" + g_swap_dir + "' | wc -l";
  FILE* ls = popen(cmd.c_str(), "r");
  int files = 0;
  if (ls && fscanf(ls, "%d", &files) != 1) files = 0;
  if (ls) pclose(ls);
  g_medium_seen = machine::EmsOpenHandles() > 1 ? "EMS"
                  : machine::XmsOpenHandles() > 0 ? "XMS"
                  : files > 0                     ? "file"
                                                  : "none";
  uint16_t seg, largest;
  machine::DosAllocate(0xFFFF, seg, largest);
  if (machine::DosAllocate(largest, seg, largest) != 0) return;
  std::memset(&machine::g_mem[machine::Linear(seg, 0)], 0x5A, size_t(largest) * 16);
  machine::DosRelease(seg);
}

// The port's record and rings are the door's DOS memory: they go out with it to EMS, XMS
// or a swap file and come back in place, so what the caller typed before the shell is
// still waiting afterwards and the line works both ways.
TEST_F(CallerPortTest, ShellKeepsTheUartRingsThroughEachSwapMedium) {
  char tmpl[] = "/tmp/vantor-shellport-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string dir = tmpl;
  g_swap_dir = dir + "/SWAP";
  ASSERT_EQ(0, mkdir(g_swap_dir.c_str(), 0755));
  ShellModuleInit();
  std::ofstream(dir + "/SHELL.SH") << "#!/bin/sh\nexit 0\n";
  chmod((dir + "/SHELL.SH").c_str(), 0755);
  struct Case {
    const char* medium;
    uint32_t emsKb, xmsKb;
  } cases[] = {{"EMS", 4096, 0}, {"XMS", 0, 16384}, {"file", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    TearDown();
    SetUp();
    PutEnvVar(ShortStr("COMSPEC=") + machine::DosPathOfLinux(dir + "/SHELL.SH"));
    PutEnvVar(ShortStr("TMP=") + machine::DosPathOfLinux(g_swap_dir));
    machine::EmsInit(c.emsKb);
    machine::XmsInit(c.xmsKb);
    OpenCallerPort();
    ASSERT_NE(nullptr, DoorState.Port);
    const std::string typed = "typed before";
    ASSERT_EQ(ssize_t(typed.size()), write(peer_, typed.data(), typed.size()));
    for (int i = 0; i < 50 && DoorState.Port->inCount < typed.size(); ++i) machine::MachineIdle(0);
    ASSERT_EQ(typed.size(), DoorState.Port->inCount);
    g_ring = DoorState.Port->inBuf;
    g_ring_freed = false;
    machine::DosSetChildHook(ScribbleOverFreeMemory);
    EXPECT_EQ(0, ShellToDos(""));
    machine::DosSetChildHook(nullptr);
    EXPECT_TRUE(g_ring_freed);
    EXPECT_EQ(c.medium, g_medium_seen);
    std::string got;
    uint8_t ch;
    while (got.size() < typed.size() && CharReady(DoorState.Port)) {
      PortOps.GetChar(DoorState.Port, ch);
      got += char(ch);
    }
    EXPECT_EQ(typed, got);
    DoorWrite("back");
    EXPECT_EQ("back", PeerRead());
    ASSERT_EQ(1, write(peer_, "k", 1));
    EXPECT_EQ('k', GetKey());
  }
  machine::EmsInit(4096);
  machine::XmsInit(16384);
  ShellModuleInit();  // the command processor found here goes with the directory
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(0, system(cmd.c_str()));
}

// A port without room keeps the character waiting, and that wait does not look at the
// carrier; with -C nothing looks at it at all.
TEST_F(CallerPortTest, SendWaitsForRoomAndMinusCSkipsCarrierChecks) {
  FakeLine::Install();
  static int busy;
  static int passes;
  busy = 3;
  PortOps.TransmitReady = [](PortRec*) { return busy-- <= 0; };
  DoorSendChar('z');
  EXPECT_EQ("z", FakeLine::sent);
  EXPECT_LT(busy, 0);

  // A carrier lost while the output is held ends the wait; with -C it waits on for room.
  busy = 3;
  FakeLine::carrier = false;
  EXPECT_EQ(99, ExitCodeOf([] { DoorSendChar('x'); }));
  EXPECT_EQ("z", FakeLine::sent);
  DoorState.CarrierCheck = false;  // -C
  busy = 3;
  DoorSendChar('z');
  EXPECT_EQ("zz", FakeLine::sent);
  FakeLine::sent = "z";
  DoorWrite("still here");
  EXPECT_EQ("zstill here", FakeLine::sent);
  FakeLine::Type("y");
  EXPECT_EQ('y', GetKey());

  // With the check on, the carrier is tested on every pass of a key wait.
  DoorState.CarrierCheck = true;
  FakeLine::carrier = true;
  passes = 0;
  PortOps.GetModemStatus = [](PortRec*) -> uint8_t {
    return ++passes < 5 ? 0xB0 : 0x30;  // DCD goes after four passes
  };
  int code = -1;
  try {
    WaitKey();
  } catch (const HaltCalled& h) {
    code = h.code;
  }
  EXPECT_EQ(99, code);
  EXPECT_EQ(5, passes);
  DoorState.Port = nullptr;
}
}  // namespace

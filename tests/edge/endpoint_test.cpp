// Line endpoints over real Linux resources: a pty, TCP loopback (connect and the
// one-caller listener), the telnet layer, and the refusal of bad VANTOR_COMn settings.
#include "edge/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "edge/serial_lines.h"
#include "machine/idle.h"
#include "machine/settings.h"
#include "machine/serial.h"
#include "machine/subsystems.h"
#include "edge/telnet.h"
#include "machine/uart.h"

namespace {

using namespace machine;

std::string ReadAll(int fd, int wait_ms = 200) {
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    wait_ms = 20;
  }
  return got;
}

std::string Receive(LineEndpoint& ep) {
  ep.WantReceive(true);
  std::string got;
  for (int i = 0; i < 20; ++i) {
    MachineIdle(5);
    uint8_t buf[64];
    size_t n;
    while ((n = ep.Receive(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  }
  return got;
}

int Listener(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(EndpointTest, PtyCarriesBothWaysAndPeerCloseDropsCarrier) {
  int master, slave;
  char name[128];
  ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
  close(slave);
  std::string err;
  auto ep = OpenLineEndpoint(std::string("tty:") + name, err);
  ASSERT_TRUE(ep) << err;
  EXPECT_TRUE(ep->Connected());
  EXPECT_EQ(kLineCts | kLineDsr | kLineDcd, ep->ModemLines());
  ASSERT_EQ(4, write(master, "ping", 4));
  EXPECT_EQ("ping", Receive(*ep));
  // Raw mode: bytes a cooked tty would change pass through unchanged.
  const uint8_t out[] = {'\r', '\n', 0x03, 0xFF};
  EXPECT_EQ(4u, ep->Send(out, 4));
  ep->Drain(500);
  EXPECT_EQ(std::string("\r\n\x03\xFF", 4), ReadAll(master));
  close(master);
  Receive(*ep);
  EXPECT_FALSE(ep->Connected());
  EXPECT_EQ(0, ep->ModemLines() & kLineDcd);
}

// On a tty the chip's divisor and line control become the device's speed and format, and
// the chip starts with the divisor of the speed the device already runs at. A pty keeps
// the speed, the stop bits and the odd and stick parity selects; it forces 8 bits without
// parity enable, so those two are not looked at here.
TEST(EndpointTest, TtyTakesTheChipsRateAndFormat) {
  int master, slave;
  char name[128];
  ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
  termios t;
  ASSERT_EQ(0, tcgetattr(slave, &t));
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  ASSERT_EQ(0, tcsetattr(slave, TCSANOW, &t));
  std::string err;
  auto ep = OpenLineEndpoint(std::string("tty:") + name, err);
  ASSERT_TRUE(ep) << err;
  PicPair pics;
  Uart uart(UartKind::k16550A, 0x3F8, 4, &pics);
  uart.Attach(ep.get());
  EXPECT_EQ(48, uart.divisor());  // 115200 / 2400
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    speed_t speed;
    tcflag_t select;  // PARODD and CMSPAR
    bool twoStops;
  };
  const Case cases[] = {
      {12, 0x1A, B9600, 0, false},                  // 7 data bits, even parity
      {1, 0x03, B115200, 0, false},                 // 8N1
      {384, 0x0F, B300, PARODD, true},              // 8 data, odd parity, 2 stops
      {3, 0x2B, B38400, PARODD | CMSPAR, false},    // mark parity
      {6, 0x3B, B19200, CMSPAR, false},             // space parity
  };
  for (const Case& c : cases) {
    uart.Write(kUartLcr, kLcrDlab);
    uart.Write(kUartDll, uint8_t(c.divisor));
    uart.Write(kUartDlm, uint8_t(c.divisor >> 8));
    uart.Write(kUartLcr, c.lcr);
    ASSERT_EQ(0, tcgetattr(slave, &t));
    EXPECT_EQ(c.speed, cfgetospeed(&t)) << c.divisor;
    EXPECT_EQ(c.select, t.c_cflag & (PARODD | CMSPAR)) << c.divisor;
    EXPECT_EQ(c.twoStops, (t.c_cflag & CSTOPB) != 0) << c.divisor;
  }
  uart.Attach(nullptr);
  ep.reset();
  close(slave);
  close(master);
}

TEST(EndpointTest, TcpConnectAndDtrDropClosesThePeer) {
  uint16_t port;
  int lfd = Listener(port);
  std::string err;
  auto ep = OpenLineEndpoint("tcp:127.0.0.1:" + std::to_string(port), err);
  ASSERT_TRUE(ep) << err;
  int peer = accept(lfd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(ep->Connected());
  const uint8_t msg[] = {'o', 'k'};
  ep->Send(msg, 2);
  ep->Drain(500);
  EXPECT_EQ("ok", ReadAll(peer));
  ep->SetModemControl(true, true);
  ep->SetModemControl(false, true);  // DTR drops: hang up
  EXPECT_FALSE(ep->Connected());
  char c;
  EXPECT_EQ(0, read(peer, &c, 1));
  close(peer);
  close(lfd);
}

// DTR dropping with the line full (the kernel's buffers and the endpoint's own): a peer
// who reads late gets every byte and then the end; one who never reads is not waited for.
TEST(EndpointTest, HangUpDeliversWhatTheLineTookFirst) {
  for (bool peer_reads : {true, false}) {
    uint16_t port;
    int lfd = Listener(port);
    std::string err;
    auto ep = OpenLineEndpoint("tcp:127.0.0.1:" + std::to_string(port), err);
    ASSERT_TRUE(ep) << err;
    int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ep->SetModemControl(true, true);
    std::string sent;
    uint8_t chunk[1000];
    for (int stalls = 0; stalls < 20;) {
      for (size_t i = 0; i < sizeof chunk; ++i) chunk[i] = uint8_t('a' + (sent.size() + i) % 26);
      size_t n = ep->Send(chunk, sizeof chunk);
      sent.append(reinterpret_cast<char*>(chunk), n);
      if (n < sizeof chunk) {
        ++stalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_TRUE(ep->SendPending());
    std::string got;
    std::thread reader([&] {
      if (!peer_reads) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      got = ReadAll(peer, 2000);
    });
    ep->SetModemControl(false, true);  // hang up
    reader.join();
    EXPECT_FALSE(ep->Connected());
    if (peer_reads) {
      EXPECT_EQ(sent.size(), got.size());
      EXPECT_TRUE(got == sent) << "the bytes arrived changed";
    }
    close(peer);
    close(lfd);
  }
}

// A host hands the door its socket and keeps a copy: DTR dropping must still end the call,
// while the door's normal close leaves the line to the host.
TEST(EndpointTest, DtrDropHangsUpALineTheHostAlsoHolds) {
  for (bool hang_up : {true, false}) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    int host_copy = dup(sv[0]);
    std::string err;
    auto ep = OpenLineEndpoint("fd:" + std::to_string(sv[0]), err);
    ASSERT_TRUE(ep) << err;
    ep->SetModemControl(true, true);
    if (hang_up) ep->SetModemControl(false, true);
    ep.reset();
    pollfd p{sv[1], POLLIN, 0};
    int ready = poll(&p, 1, 200);
    if (hang_up) {
      char c;
      ASSERT_EQ(1, ready);
      EXPECT_EQ(0, read(sv[1], &c, 1)) << "the caller still connected after the hang-up";
    } else {
      EXPECT_EQ(0, ready) << "a normal close ended the host's line";
    }
    close(host_copy);
    close(sv[1]);
  }
}

TEST(EndpointTest, ListenWaitsForOneCallerWithoutBlocking) {
  std::string err;
  auto ep = OpenLineEndpoint("listen:127.0.0.1:0", err);
  ASSERT_TRUE(ep) << err;
  uint16_t port = ep->LocalPort();
  ASSERT_NE(0, port);
  MachineIdle(0);
  EXPECT_FALSE(ep->Connected());
  EXPECT_EQ(0, ep->ModemLines() & kLineDcd);
  int caller = ConnectTo(port);
  ASSERT_GE(caller, 0);
  for (int i = 0; i < 20 && !ep->Connected(); ++i) MachineIdle(10);
  EXPECT_TRUE(ep->Connected());
  ASSERT_EQ(3, write(caller, "hey", 3));
  EXPECT_EQ("hey", Receive(*ep));
  EXPECT_LT(ConnectTo(port), 0);  // one caller only: nobody listens any more
  close(caller);
  Receive(*ep);
  EXPECT_FALSE(ep->Connected());
}

// The program looking at carrier (the driver's first MSR read) waits for the one caller,
// then sees DCD; later looks never wait again, even once the caller is gone.
TEST(EndpointTest, FirstCarrierReadWaitsForTheCaller) {
  std::string err;
  auto ep = OpenLineEndpoint("listen:127.0.0.1:0", err);
  ASSERT_TRUE(ep) << err;
  uint16_t port = ep->LocalPort();
  PicPair pics;
  Uart uart(UartKind::k16550A, 0x3F8, 4, &pics);
  uart.Attach(ep.get());  // attaching (machine start) and idle passes do not wait
  MachineIdle(0);
  EXPECT_FALSE(ep->Connected());
  int caller = -1;
  std::thread dial([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    caller = ConnectTo(port);
  });
  auto t0 = std::chrono::steady_clock::now();
  uint8_t msr = uart.Read(kUartMsr);
  auto waited = std::chrono::steady_clock::now() - t0;
  dial.join();
  ASSERT_GE(caller, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(kLineDcd, msr & kLineDcd);
  EXPECT_EQ(kMsrDdcd, msr & kMsrDdcd);
  close(caller);
  // The caller hanging up drops DCD, and the read that sees it gone carries the change.
  for (int i = 0; i < 20 && (msr & kLineDcd); ++i) {
    MachineIdle(10);
    msr = uart.Read(kUartMsr);
  }
  EXPECT_EQ(0, msr & kLineDcd);
  EXPECT_EQ(kMsrDdcd, msr & kMsrDdcd);
  EXPECT_EQ(0, uart.Read(kUartMsr) & (kLineDcd | kMsrDdcd));
  uart.Attach(nullptr);
}

TEST(EndpointTest, TelnetNegotiatesEscapesAndStripsCrNul) {
  std::string err;
  auto ep = OpenLineEndpoint("listen:127.0.0.1:0,telnet,cp437", err);
  ASSERT_TRUE(ep) << err;
  int caller = ConnectTo(ep->LocalPort());
  for (int i = 0; i < 20 && !ep->Connected(); ++i) MachineIdle(10);
  using namespace telnet;
  EXPECT_EQ(std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F"
                        "\xFF\xFA\x18\x01\xFF\xF0"),
            ReadAll(caller));
  // The caller: agrees to echo, asks for binary, agrees to tell its terminal type (so
  // it is asked for the first name), sends a subnegotiation the door does not take,
  // then data with an escaped 0xFF and CR NUL.
  const std::string in = std::string("\xFF\xFD\x01\xFF\xFD\x00\xFF\xFB\x18", 9) +
                         std::string("\xFF\xFA\x18\x01\xFF\xF0", 6) +
                         std::string("a\xFF\xFFz\r\0b", 7);
  ASSERT_EQ(ssize_t(in.size()), write(caller, in.data(), in.size()));
  EXPECT_EQ(std::string("a\xFFz\rb"), Receive(*ep));
  EXPECT_EQ(std::string("\xFF\xFB\x00\xFF\xFA\x18\x01\xFF\xF0", 9), ReadAll(caller));
  const uint8_t out[] = {'x', 0xFF, 'y'};
  ep->Send(out, 3);
  ep->Drain(500);
  EXPECT_EQ(std::string("x\xFF\xFFy"), ReadAll(caller));
  close(caller);
}

// A peer that floods negotiation but never reads the answers is held back: the line
// stops reading once the answers cannot go out, and carries on when the peer reads.
TEST(EndpointTest, TelnetAnswersHoldBackAPeerThatDoesNotRead) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  int small = 4096;
  for (int fd : sv) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  auto ep = MakeFdEndpoint(sv[0], sv[0], true);
  int peer = sv[1];
  fcntl(peer, F_SETFL, O_NONBLOCK);
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xFF\xFD\x1F";  // DO NAWS: refused each time
  size_t written = 0;
  int blocked_rounds = 0;
  constexpr size_t kCap = 8u << 20;
  ep->WantReceive(true);
  while (written < kCap && blocked_rounds < 50) {
    ssize_t n = write(peer, flood.data(), flood.size());
    if (n > 0) {
      written += size_t(n);
      blocked_rounds = 0;
    } else {
      ++blocked_rounds;
    }
    MachineIdle(0);
    uint8_t buf[64];
    while (ep->Receive(buf, sizeof buf) > 0) {
    }
  }
  EXPECT_LT(written, kCap) << "the line kept reading with nowhere to put its answers";
  // Held back, the line sleeps: input waiting to be read does not wake the idle wait.
  auto t0 = std::chrono::steady_clock::now();
  MachineIdle(100);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
  // The peer reads its answers; the line then takes the rest and the data after it.
  std::string answers;
  std::string got;
  for (int i = 0; i < 2000 && got.size() < 2; ++i) {
    char buf[65536];
    ssize_t n = read(peer, buf, sizeof buf);
    if (n > 0) answers.append(buf, size_t(n));
    if (i == 10) {
      while (write(peer, "ok", 2) != 2) {
        MachineIdle(1);
        n = read(peer, buf, sizeof buf);
        if (n > 0) answers.append(buf, size_t(n));
      }
    }
    MachineIdle(1);
    uint8_t b[64];
    size_t k;
    while ((k = ep->Receive(b, sizeof b)) > 0) got.append(reinterpret_cast<char*>(b), k);
  }
  EXPECT_EQ("ok", got);
  ASSERT_GE(answers.size(), 21u);
  EXPECT_EQ(std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F"
                        "\xFF\xFA\x18\x01\xFF\xF0"),
            answers.substr(0, 18));
  EXPECT_EQ(std::string("\xFF\xFC\x1F"), answers.substr(18, 3));
  close(peer);
}

TEST(TelnetCodecTest, StateSurvivesSplitInputAndSubnegotiationIsBounded) {
  const std::string in = std::string("\xFF\xFB\x00q\r", 5) + std::string(1, '\0') +
                         std::string("\xFF\xFA", 2) + std::string(500, 'S') +
                         std::string("\xFF\xF0w", 3);
  TelnetCodec whole;
  std::vector<uint8_t> r1, r2;
  std::vector<uint8_t> out(in.size());
  size_t n = whole.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), r1);
  EXPECT_EQ("q\rw", std::string(reinterpret_cast<char*>(out.data()), n));
  TelnetCodec split;
  std::string got;
  for (char c : in) {
    uint8_t o[2];
    size_t k = split.Decode(reinterpret_cast<const uint8_t*>(&c), 1, o, r2);
    got.append(reinterpret_cast<char*>(o), k);
  }
  EXPECT_EQ("q\rw", got);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFD, 0x00}), r1);  // binary from the peer: taken
  EXPECT_TRUE(split.RemoteEnabled(telnet::kOptBinary));
}

TEST(EndpointTest, BadSettingsAreRefusedWithAReason) {
  struct Case {
    const char* setting;
    const char* reason;
  };
  for (Case c : {Case{"modem", "unknown line"}, Case{"fd:x1", "not a descriptor number"},
                 Case{"fd:987654", "not open"}, Case{"tty:/nonexistent/tty", "cannot open"},
                 Case{"tcp:127.0.0.1:1", "cannot connect"}, Case{"tcp:127.0.0.1:99999", "port"},
                 Case{"stdio,ssh", "unknown option"}, Case{"listen:", "port"},
                 Case{"fd:0,utf8,cp437", "cp437 does not go with utf8"},
                 Case{"fd:0,telnet,auto,vt", "vt does not go with auto"},
                 Case{"fd:0,vt,vt", "twice"}, Case{"fd:0,auto,utf8", "utf8 does not go with auto"},
                 Case{"fd:0,utf8,telnet", "right after the line"},
                 Case{"fd:0,telnet,telnet", "right after the line"}}) {
    std::string err;
    EXPECT_EQ(nullptr, OpenLineEndpoint(c.setting, err)) << c.setting;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << c.setting << ": " << err;
  }
}

TEST(SerialInitTest, BadSettingLeavesPortWithNothingAttachedAndSaysWhy) {
  setenv("VANTOR_COM2", "tcp:127.0.0.1:1", 1);
  setenv("VANTOR_COM6", "bogus", 1);
  setenv("VANTOR_UART", "16551", 1);
  size_t before = MachineSettingErrors().size();
  PicInit();
  SerialInit();
  SerialOpenLines();
  const auto& errs = MachineSettingErrors();
  ASSERT_EQ(before + 3, errs.size());
  EXPECT_EQ("VANTOR_UART=16551: unknown UART type; accepted: 8250B, 16450, 16550 or 16550A",
            errs[before]);
  EXPECT_EQ(0u, errs[before + 1].find("VANTOR_COM2=tcp:127.0.0.1:1: cannot connect"));
  EXPECT_EQ(0u, errs[before + 2].find("VANTOR_COM6=bogus: unknown line"));
  ASSERT_NE(nullptr, SerialUart(1));
  EXPECT_EQ(nullptr, SerialUart(1)->line());
  EXPECT_EQ(nullptr, SerialUart(5));  // refused, so as if not given (the program stops anyway)
  EXPECT_EQ(UartKind::k16550A, SerialUartKind());
  SerialShutdown();
  PicShutdown();
  unsetenv("VANTOR_COM2");
  unsetenv("VANTOR_COM6");
  unsetenv("VANTOR_UART");
}

}  // namespace

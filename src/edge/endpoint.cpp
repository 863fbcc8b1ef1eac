// Line endpoints over Linux descriptors: non-blocking reads only when the chip asks,
// a bounded send buffer whose fullness is the chip's backpressure, modem lines through
// the tty ioctls where the descriptor has them, and connection state as carrier.
#include "edge/endpoint.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/idle.h"
#include "machine/line_spec.h"
#include "machine/notices.h"
#include "edge/descriptors.h"
#include "edge/line_profile.h"
#include "edge/recording.h"
#include "edge/signals.h"
#include "edge/telnet.h"

namespace machine {

namespace {

constexpr size_t kSendBufferSize = 4096;
constexpr size_t kReplyRoom = 1024;  // beyond the data limit, for telnet answers
constexpr size_t kReplyResume = 512;  // room that lets a held-back telnet peer be read again
constexpr int kConnectTimeoutMs = 10000;
constexpr int kRestAfterMs = 2;    // a listening line without its caller this long is at rest
constexpr uint32_t kDefaultBaud = 115200;  // until the chip sets a rate: its reset divisor
constexpr int kDeliveryGraceMs = 1000;     // beyond the bytes' own time at the line's rate

std::string Errno(int e) { return std::strerror(e); }

// A caller on the program's own terminal (standard I/O): its modes while the program is
// stopped are the ones it had before, and raw again when the program continues.
struct StdioTtyRecord {
  volatile sig_atomic_t armed = 0;
  termios original{}, raw{};
};
StdioTtyRecord g_stdio_tty;

void StdioTtyOnStop(bool stopping) {
  if (!g_stdio_tty.armed || !MayTouchTerminal(0)) return;
  tcsetattr(0, TCSANOW, stopping ? &g_stdio_tty.original : &g_stdio_tty.raw);
}

struct BaudSpeed {
  uint32_t baud;
  speed_t speed;
};
constexpr BaudSpeed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

speed_t SpeedFor(uint32_t baud) {
  speed_t best = B50;
  for (const BaudSpeed& s : kSpeeds)
    if (s.baud <= baud) best = s.speed;
  return best;
}

uint32_t BaudFor(speed_t sp) {
  for (const BaudSpeed& s : kSpeeds)
    if (s.speed == sp) return s.baud;
  return 0;
}

// HOST:PORT of a listening socket, numeric ("0.0.0.0:2323", "[::1]:2323").
std::string ListenAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  bool v6 = ss.ss_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

uint64_t g_line_bytes_sent = 0;

class StreamEndpoint : public LineEndpoint {
 public:
  enum class Kind { kStdio, kFd, kTty, kTcp, kListen };

  StreamEndpoint(Kind kind, int in_fd, int out_fd, bool telnet, int listen_fd = -1)
      : kind_(kind), in_fd_(in_fd), out_fd_(out_fd), listen_fd_(listen_fd) {
    if (telnet) telnet_ = std::make_unique<TelnetCodec>();
    in_src_.on_ready = &StreamEndpoint::OnIn;
    in_src_.ctx = this;
    out_src_.on_ready = &StreamEndpoint::OnOut;
    out_src_.ctx = this;
    listen_src_.on_ready = &StreamEndpoint::OnListen;
    listen_src_.ctx = this;
    if (listen_fd_ >= 0) {
      listen_src_.fd = listen_fd_;
      listen_src_.events = POLLIN;
      AddPollSource(&listen_src_);
    } else {
      StartConnection();
    }
  }

  ~StreamEndpoint() override {
    RemovePollSource(&in_src_);
    RemovePollSource(&out_src_);
    RemovePollSource(&listen_src_);
    if (listen_fd_ >= 0) close(listen_fd_);
    CloseLine();
  }

  // Tty set-up done by the factory: raw mode was applied, original kept for restore.
  void SetTtyState(const termios& original) {
    tty_saved_ = original;
    have_tty_saved_ = true;
    AddTtyRestore(in_fd_, &tty_saved_);
    int bits = 0;
    modem_ioctl_ = ioctl(in_fd_, TIOCMGET, &bits) == 0;
  }

  size_t Receive(uint8_t* buf, size_t max) override {
    if (in_fd_ < 0 || max == 0 || !readable_) return 0;
    for (int tries = 0; tries < 8; ++tries) {
      uint8_t raw[512];
      size_t want = max < sizeof raw ? max : sizeof raw;
      if (telnet_) {
        // Each answer is no longer than the command it answers (but for the one request
        // for the first terminal name): read no more than the answers could fill, so a
        // peer that sends but never reads is held back.
        if (ReplyRoom() < want + TelnetCodec::kAnswerExcess) Flush();
        size_t room = ReplyRoom() > TelnetCodec::kAnswerExcess
                          ? ReplyRoom() - TelnetCodec::kAnswerExcess : 0;
        if (room < want) want = room;
        if (want == 0) {
          // Not read again until the answers drain: no waking for input meanwhile.
          answers_blocked_ = true;
          UpdatePoll();
          return 0;
        }
      }
      ssize_t n = read(in_fd_, raw, want);
      if (n > 0) {
        if (!telnet_) {
          std::memcpy(buf, raw, size_t(n));
          return size_t(n);
        }
        std::vector<uint8_t> replies;
        size_t got = telnet_->Decode(raw, size_t(n), buf, replies);
        if (!replies.empty()) Queue(replies.data(), replies.size());
        if (got > 0) return got;
        continue;  // only negotiation so far
      }
      if (n == 0) {
        if (kind_ == Kind::kTty && modem_ioctl_) return 0;  // a modem line stays open
        Disconnect();
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        readable_ = false;  // until poll says otherwise
        SetMayReceive(false);
        return 0;
      }
      Disconnect();  // EIO from a pty whose other side closed, ECONNRESET, ...
      return 0;
    }
    return 0;
  }

  size_t Send(const uint8_t* data, size_t n) override {
    if (out_fd_ < 0) return n;  // no connection: the bytes go nowhere
    size_t taken = 0;
    if (!telnet_) {
      if (Pending() + n > kSendBufferSize) Flush();
      if (out_fd_ < 0) return n;
      size_t room = Pending() < kSendBufferSize ? kSendBufferSize - Pending() : 0;
      taken = n < room ? n : room;
      Append(data, taken);
      if (Pending() >= kSendBufferSize) Flush();
      UpdatePoll();
      return taken;
    }
    for (; taken < n; ++taken) {
      uint8_t enc[2];
      size_t len = telnet_ ? TelnetCodec::Encode(data[taken], enc) : (enc[0] = data[taken], 1);
      if (Pending() + len > kSendBufferSize) {
        Flush();
        if (out_fd_ < 0) return n;
        if (Pending() + len > kSendBufferSize) break;
      }
      Append(enc, len);
    }
    if (Pending() >= kSendBufferSize) Flush();
    UpdatePoll();
    return taken;
  }

  bool SendPending() const override { return Pending() > 0; }
  bool SendHeld() const override { return refused_ && Pending() > 0; }

  void Flush() override {
    while (out_fd_ >= 0 && Pending() > 0) {
      ssize_t n;
      if (is_socket_) {
        n = send(out_fd_, out_ + out_off_, Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK) {
          is_socket_ = false;
          continue;
        }
      } else {
        n = write(out_fd_, out_ + out_off_, Pending());
      }
      if (n > 0) {
        out_off_ += size_t(n);
        refused_ = false;
        g_line_bytes_sent += uint64_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        refused_ = true;
        break;
      }
      Disconnect();
      return;
    }
    if (Pending() == 0) out_off_ = out_end_ = 0;
    if (answers_blocked_ && ReplyRoom() >= kReplyResume) answers_blocked_ = false;
    UpdatePoll();
  }

  void Drain(int timeout_ms) override {
    int64_t deadline = MonoMs() + timeout_ms;
    for (;;) {
      Flush();
      if (out_fd_ < 0 || Pending() == 0) return;
      int64_t left = deadline - MonoMs();
      if (left <= 0 || VirtualClockActive()) return;
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, int(left < 50 ? left : 50));
    }
  }

  // Within the bytes' time at the line's rate plus a second, but a peer that takes
  // nothing for a second (it has stopped reading) is not waited for any longer.
  void DrainAtLineRate() override { DeliverTaken(); }

  // True when every byte taken has left.
  bool DeliverTaken() {
    int64_t now = MonoMs();
    int64_t deadline = now + DeliveryBoundMs(Pending());
    int64_t stalled_at = now + kDeliveryGraceMs;
    for (;;) {
      size_t before = Pending();
      Flush();
      if (out_fd_ < 0 || Pending() == 0) return true;
      if (VirtualClockActive()) return false;
      now = MonoMs();
      if (Pending() < before) stalled_at = now + kDeliveryGraceMs;
      if (now >= deadline || now >= stalled_at) return false;
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }

  bool Connected() const override {
    if (in_fd_ < 0) return false;
    if (kind_ == Kind::kTty && modem_ioctl_) {
      int bits = 0;
      if (ioctl(in_fd_, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
    }
    return true;
  }

  void HangUp() override {
    if (listen_fd_ >= 0) {  // hanging up a line nobody called yet stops listening
      RemovePollSource(&listen_src_);
      close(listen_fd_);
      listen_fd_ = -1;
    }
    // What the line took goes out first: the caller reads the last screen whole. A peer
    // that stopped reading is not waited for a second time below.
    bool delivered = DeliverTaken();
    // The host that handed us the line usually keeps its own copy of the socket: closing
    // ours alone would leave the caller connected. A plain close (the door's normal end)
    // leaves the line to the host.
    if (kind_ != Kind::kTty && in_fd_ >= 0) {
      if (shutdown(out_fd_, SHUT_WR) == 0 && delivered) AwaitPeerTookAll();
      shutdown(in_fd_, SHUT_RDWR);
      if (out_fd_ != in_fd_ && out_fd_ >= 0) shutdown(out_fd_, SHUT_RDWR);
    } else if (kind_ == Kind::kTty && delivered) {
      AwaitPeerTookAll();
    }
    Disconnect();
  }

  void SetModemControl(bool dtr, bool rts) override {
    if (kind_ == Kind::kTty && modem_ioctl_) {
      int dtr_bit = TIOCM_DTR, rts_bit = TIOCM_RTS;
      ioctl(in_fd_, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
      ioctl(in_fd_, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
    } else if (last_dtr_ && !dtr) {
      HangUp();
    }
    last_dtr_ = dtr;
  }

  bool LinesChangeUnseen() const override { return kind_ == Kind::kTty && modem_ioctl_; }

  uint8_t ModemLines() override {
    if (kind_ == Kind::kTty && modem_ioctl_ && in_fd_ >= 0) {
      int bits = 0;
      if (ioctl(in_fd_, TIOCMGET, &bits) == 0) {
        uint8_t v = 0;
        if (bits & TIOCM_CTS) v |= kLineCts;
        if (bits & TIOCM_DSR) v |= kLineDsr;
        if (bits & TIOCM_RNG) v |= kLineRi;
        if (bits & TIOCM_CAR) v |= kLineDcd;
        return v;
      }
    }
    // A line without modem wires: the "modem" is always ready, carrier is the connection.
    return uint8_t(kLineCts | kLineDsr | (Connected() ? kLineDcd : 0));
  }

  void SetLineFormat(uint32_t baud, uint8_t lcr) override {
    if (baud > 0) baud_ = baud;
    if (kind_ != Kind::kTty || in_fd_ < 0) return;
    termios t;
    if (tcgetattr(in_fd_, &t) != 0) return;
    speed_t sp = SpeedFor(baud);
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    t.c_cflag &= tcflag_t(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR));
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[lcr & 3];
    if (lcr & 0x04) t.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
      t.c_cflag |= PARENB;
      uint8_t p = (lcr >> 4) & 3;  // 0 odd, 1 even, 2 mark, 3 space
      if (p == 0 || p == 2) t.c_cflag |= PARODD;
      if (p >= 2) t.c_cflag |= CMSPAR;
    }
    tcsetattr(in_fd_, TCSANOW, &t);
  }

  uint32_t LineBaud() const override {
    if (kind_ != Kind::kTty || in_fd_ < 0) return 0;
    termios t;
    if (tcgetattr(in_fd_, &t) != 0) return 0;
    return BaudFor(cfgetospeed(&t));
  }

  int LineControl() const override {
    if (kind_ != Kind::kTty || in_fd_ < 0) return -1;
    termios t;
    if (tcgetattr(in_fd_, &t) != 0) return -1;
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    int lcr = 3;
    for (int i = 0; i < 4; ++i)
      if ((t.c_cflag & CSIZE) == kSizes[i]) lcr = i;
    if (t.c_cflag & CSTOPB) lcr |= 0x04;
    if (t.c_cflag & PARENB) {
      bool odd = (t.c_cflag & PARODD) != 0, stick = (t.c_cflag & CMSPAR) != 0;
      int p = stick ? (odd ? 2 : 3) : (odd ? 0 : 1);  // the inverse of SetLineFormat's
      lcr |= 0x08 | (p << 4);
    }
    return lcr;
  }

  void SendBreak() override {
    if (kind_ == Kind::kTty && in_fd_ >= 0) tcsendbreak(in_fd_, 0);
  }

  void WantReceive(bool on) override {
    want_rx_ = on;
    UpdatePoll();
  }

  void AwaitCaller() override {
    if (awaited_) return;
    awaited_ = true;
    if (listen_fd_ < 0) return;
    // The sysop sees why nothing happens yet.
    MachineNotice("waiting for a caller on " + ListenAddress(listen_fd_));
    // No caller within a moment: the machine is at rest, and the start-up work left for
    // it is done (the node list then shows the door awaiting its call). A caller who
    // dials as the door starts gets the first byte before that work.
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kRestAfterMs) == 0) RunDeferred();
    // The idle wait sleeps until the caller comes (the listener is one of its sources),
    // the sysop types, a viewer or a signal arrives, or something the door times is due;
    // it accepts, keeps the local console alive and acts on termination requests.
    while (listen_fd_ >= 0 && !BreakPending()) MachineIdle(kUntilEvent);
    MachineNotice("");
  }

  const TelnetCodec* Telnet() const override { return telnet_.get(); }
  std::string PeerText() const override { return in_fd_ < 0 ? std::string() : DescriptorPeer(in_fd_); }
  int WindowRows() const override { return telnet_ ? telnet_->WindowRows() : 0; }

  uint16_t LocalPort() const override {
    if (listen_fd_ < 0) return bound_port_;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
  }

 private:
  size_t Pending() const { return out_end_ - out_off_; }

  int DeliveryBoundMs(size_t bytes) const {
    uint32_t baud = baud_ ? baud_ : kDefaultBaud;
    return int(uint64_t(bytes) * 10 * 1000 / baud) + kDeliveryGraceMs;
  }

  // Bytes still in the kernel's queue toward the peer: on TCP those not yet acknowledged
  // (a close with the caller's keys unread would reset the connection and lose them), on
  // a tty those not yet sent down the wire. Other lines hand their bytes over at once.
  int KernelOutQueue() const {
    int n = 0;
    if (kind_ == Kind::kTty) return ioctl(out_fd_, TIOCOUTQ, &n) == 0 ? n : 0;
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(out_fd_, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return 0;
    if (domain != AF_INET && domain != AF_INET6) return 0;
    return ioctl(out_fd_, SIOCOUTQ, &n) == 0 ? n : 0;
  }

  // Waits, within the bytes' time at the line's rate plus a second (and while the peer
  // keeps taking them), until the kernel has handed everything to the peer, reading and
  // dropping what the caller still sends so the end of the connection is an orderly one.
  void AwaitPeerTookAll() {
    if (out_fd_ < 0 || VirtualClockActive()) return;
    int queued = KernelOutQueue();
    if (queued <= 0) return;
    int64_t now = MonoMs();
    int64_t deadline = now + DeliveryBoundMs(size_t(queued));
    int64_t stalled_at = now + kDeliveryGraceMs;
    while (queued > 0 && now < deadline && now < stalled_at) {
      pollfd p{in_fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        uint8_t sink[512];
        if (read(in_fd_, sink, sizeof sink) <= 0 && errno != EAGAIN && errno != EINTR) return;
      }
      int left = KernelOutQueue();
      now = MonoMs();
      if (left < queued) stalled_at = now + kDeliveryGraceMs;
      queued = left;
    }
  }
  size_t ReplyRoom() const { return sizeof out_ - Pending(); }

  // The caller has made sure the bytes fit (Pending() + n <= sizeof out_).
  void Append(const uint8_t* p, size_t n) {
    if (out_end_ + n > sizeof out_) {
      std::memmove(out_, out_ + out_off_, Pending());
      out_end_ -= out_off_;
      out_off_ = 0;
    }
    std::memcpy(out_ + out_end_, p, n);
    out_end_ += n;
  }

  // Negotiation answers may go past the data limit into the room kept for them.
  // Receive reads no more than fits, so nothing is cut here in practice.
  void Queue(const uint8_t* p, size_t n) {
    Append(p, n < ReplyRoom() ? n : ReplyRoom());
    Flush();
  }

  void StartConnection() {
    in_src_.fd = in_fd_;
    out_src_.fd = out_fd_;
    AddPollSource(&in_src_);
    AddPollSource(&out_src_);
    readable_ = true;
    SetMayReceive(true);
    if (telnet_) {
      std::vector<uint8_t> offers;
      telnet_->Start(offers);
      Queue(offers.data(), offers.size());
    }
    UpdatePoll();
  }

  void UpdatePoll() {
    short in_ev = 0;
    if (in_fd_ >= 0)
      in_ev = (want_rx_ && !answers_blocked_) ? POLLIN : (is_socket_ ? POLLRDHUP : 0);
    in_src_.events = in_ev;
    out_src_.events = (out_fd_ >= 0 && Pending() > 0) ? POLLOUT : 0;
  }

  static void OnIn(void* ctx, short revents) {
    auto* self = static_cast<StreamEndpoint*>(ctx);
    if (revents & POLLIN) {
      self->readable_ = true;
      self->SetMayReceive(true);
    } else if (revents & (POLLHUP | POLLERR | POLLRDHUP)) {
      if (self->want_rx_ && !self->answers_blocked_) {
        self->readable_ = true;  // the read finds the end and drops carrier
        self->SetMayReceive(true);
      } else if (!(self->kind_ == Kind::kTty && self->modem_ioctl_)) {
        self->Disconnect();  // the caller left while nothing was being read
      }
    }
    self->Notify();
  }

  static void OnOut(void* ctx, short) {
    auto* self = static_cast<StreamEndpoint*>(ctx);
    self->Flush();
    self->Notify();
  }

  static void OnListen(void* ctx, short) {
    auto* self = static_cast<StreamEndpoint*>(ctx);
    int fd = accept4(self->listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One caller: the listener closes once it is answered.
    self->bound_port_ = self->LocalPort();
    RemovePollSource(&self->listen_src_);
    close(self->listen_fd_);
    self->listen_fd_ = -1;
    self->in_fd_ = self->out_fd_ = fd;
    self->StartConnection();
    self->Notify();
  }

  void Disconnect() {
    if (in_fd_ < 0 && out_fd_ < 0) return;
    CloseLine();
    RemovePollSource(&in_src_);
    RemovePollSource(&out_src_);
    in_src_.fd = out_src_.fd = -1;
    out_off_ = out_end_ = 0;
    // No Notify here: this runs inside the chip's own calls; it samples carrier itself.
  }

  void CloseLine() {
    if (in_fd_ < 0 && out_fd_ < 0) return;
    if (kind_ == Kind::kStdio) g_stdio_tty.armed = 0;
    if (have_tty_saved_) {
      RemoveTtyRestore(in_fd_);
      tcsetattr(in_fd_, TCSANOW, &tty_saved_);
    }
    if (kind_ == Kind::kStdio) {
      // Standard I/O stays valid for the rest of the program; the caller's side sees
      // the end of the connection.
      fcntl(0, F_SETFL, in_flags_);
      fcntl(1, F_SETFL, out_flags_);
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        close(null);
      }
    } else {
      if (kind_ == Kind::kFd || inherited_) fcntl(in_fd_, F_SETFL, in_flags_);
      close(in_fd_);
      if (out_fd_ != in_fd_) close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
  }

 public:
  int in_flags_ = 0, out_flags_ = 0;
  bool inherited_ = false;  // a host's descriptor: its file flags go back as they were

 private:
  Kind kind_;
  int in_fd_, out_fd_, listen_fd_;
  std::unique_ptr<TelnetCodec> telnet_;
  uint8_t out_[kSendBufferSize + kReplyRoom];
  size_t out_off_ = 0, out_end_ = 0;
  PollSource in_src_, out_src_, listen_src_;
  bool want_rx_ = false;
  bool readable_ = false;
  bool refused_ = false;  // the peer refused the last write: its queue is full
  bool is_socket_ = true;
  bool modem_ioctl_ = false;
  bool last_dtr_ = true;
  bool awaited_ = false;
  bool answers_blocked_ = false;  // telnet answers have no room: input waits
  termios tty_saved_{};
  bool have_tty_saved_ = false;
  uint16_t bound_port_ = 0;
  uint32_t baud_ = 0;  // the rate the chip last set, for the delivery bound
};

int SetNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  return fl < 0 ? 0 : fl;
}

// "[::1]" -> "::1"; "host" stays.
int ConnectTcp(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot find host " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int last_errno = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, kConnectTimeoutMs);
      int err = ETIMEDOUT;
      socklen_t len = sizeof err;
      if (n > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (n > 0 && err == 0) break;
      last_errno = err;
    } else {
      last_errno = errno;
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot connect to " + host + ":" + port + ": " + Errno(last_errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int ListenTcp(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot find host " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int last_errno = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) break;
    last_errno = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot listen on " + (host.empty() ? std::string() : host + ":") + port + ": " +
            Errno(last_errno);
  }
  return fd;
}

// A serial tty in raw mode for the door: bytes as they come (no echo, no line editing, no
// CR to LF), but the rate and character format stay as the host set the line (a real
// UART's line control is left alone until the door sets it). False: not a terminal.
bool MakeTtyRaw(int fd, termios& orig) {
  if (tcgetattr(fd, &orig) != 0) return false;
  termios raw = orig;
  cfmakeraw(&raw);
  constexpr tcflag_t kFormat = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  raw.c_cflag = (raw.c_cflag & ~kFormat) | (orig.c_cflag & kFormat);
  raw.c_cflag |= CLOCAL | CREAD;  // carrier is read through the modem lines instead
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  return true;
}

std::unique_ptr<LineEndpoint> OpenLine(const LineSpec& spec, std::string& error);

}  // namespace

bool SettingUsesStdio(const std::string& setting) {
  return setting.compare(0, setting.find(','), "stdio") == 0;
}

std::unique_ptr<LineEndpoint> MakeFdEndpoint(int in_fd, int out_fd, bool telnet) {
  using K = StreamEndpoint::Kind;
  int in_fl = SetNonBlocking(in_fd);
  int out_fl = out_fd == in_fd ? in_fl : SetNonBlocking(out_fd);
  auto ep = std::make_unique<StreamEndpoint>(K::kFd, in_fd, out_fd, telnet);
  ep->in_flags_ = in_fl;
  ep->out_flags_ = out_fl;
  return ep;
}

uint64_t LineBytesSent() { return g_line_bytes_sent; }

std::unique_ptr<LineEndpoint> OpenLineEndpoint(const std::string& setting, std::string& error) {
  LineSpec spec;
  if (!ParseLineSpec(setting, spec, error)) return nullptr;
  LineProfile profile{.utf8 = spec.utf8, .vt = spec.vt, .automatic = spec.automatic};
  return WrapRecording(WrapLineProfile(OpenLine(spec, error), profile));
}

namespace {

// Opens the line itself, its form read.
std::unique_ptr<LineEndpoint> OpenLine(const LineSpec& spec, std::string& error) {
  using K = StreamEndpoint::Kind;
  using L = LineSpec::Kind;
  bool telnet = spec.telnet;
  if (spec.kind == L::kStdio) {
    int in_fl = SetNonBlocking(0);
    int out_fl = SetNonBlocking(1);
    auto ep = std::make_unique<StreamEndpoint>(K::kStdio, 0, 1, telnet);
    ep->in_flags_ = in_fl;
    ep->out_flags_ = out_fl;
    // A caller on this terminal must reach the door byte for byte (Enter as CR, no echo,
    // no line editing), as on a tty: line; the modes come back when the line closes.
    termios orig;
    if (tcgetattr(0, &orig) == 0) {
      termios raw = orig;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(0, TCSANOW, &raw);
      ep->SetTtyState(orig);
      g_stdio_tty.armed = 0;
      g_stdio_tty.original = orig;
      g_stdio_tty.raw = raw;
      g_stdio_tty.armed = 1;
      AddStopHook(StdioTtyOnStop);
    }
    return ep;
  }
  if (spec.kind == L::kFd) {
    int fd = spec.fd;
    if (fcntl(fd, F_GETFD) < 0) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return nullptr;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A host's serial port passed open (DOOR32.SYS comm type 1) is a tty line like one
    // named by its path: raw, its modem lines used, its modes put back at the end.
    termios orig;
    if (isatty(fd) && MakeTtyRaw(fd, orig)) {
      int fl = SetNonBlocking(fd);
      auto ep = std::make_unique<StreamEndpoint>(K::kTty, fd, fd, telnet);
      ep->in_flags_ = ep->out_flags_ = fl;
      ep->inherited_ = true;
      ep->SetTtyState(orig);
      return ep;
    }
    return MakeFdEndpoint(fd, fd, telnet);
  }
  if (spec.kind == L::kTty) {
    const std::string& path = spec.path;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot open " + path + ": " + Errno(errno);
      return nullptr;
    }
    termios orig;
    if (!MakeTtyRaw(fd, orig)) {
      error = path + " is not a terminal";
      close(fd);
      return nullptr;
    }
    auto ep = std::make_unique<StreamEndpoint>(K::kTty, fd, fd, telnet);
    ep->SetTtyState(orig);
    return ep;
  }
  if (spec.kind == L::kTcp) {
    int fd = ConnectTcp(spec.host, spec.port, error);
    if (fd < 0) return nullptr;
    return std::make_unique<StreamEndpoint>(K::kTcp, fd, fd, telnet);
  }
  int lfd = ListenTcp(spec.host, spec.port, error);
  if (lfd < 0) return nullptr;
  return std::make_unique<StreamEndpoint>(K::kListen, -1, -1, telnet, lfd);
}

}  // namespace

}  // namespace machine

// The FOSSIL service: interrupt 14h functions, per-port receive and transmit buffers, and
// the pump that moves bytes between those buffers and the port's line endpoint.
#include "machine/fossil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/clock.h"
#include "machine/idle.h"
#include "machine/settings.h"
#include "machine/memory.h"
#include "machine/serial.h"
#include "machine/subsystems.h"

namespace machine {

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
// Receive flow marks, as shares of the buffer (256 and 1024 of 4096 bytes): hold the peer
// back when this little room is left, let it go again once this much is free.
constexpr uint16_t kHoldShare = 16;   // room below size / 16 holds
constexpr uint16_t kResumeShare = 4;  // room of size / 4 resumes
// The identification string that function 1Bh points to, in the ROM area, which holds
// no code in this machine.
constexpr uint16_t kIdentSeg = 0xF000;
constexpr uint16_t kIdentOff = 0xE000;
constexpr char kIdent[] = "VANTOR FOSSIL service, revision 5";
// Rate codes of the line byte (bits 5 to 7), in code order.
constexpr uint32_t kRateOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kDefaultLineByte = 0x23;  // 38400 bit/s (code 1), no parity, 1 stop, 8 data
constexpr int kDeliveryGraceMs = 1000;  // beyond the queued bytes' time at the line's rate
constexpr int kDeliveryPassMs = 50;

// A ring of kFossilBufferSize bytes, or fewer when a test asks for a smaller one.
class Ring {
 public:
  uint16_t Size() const { return size_; }
  uint16_t Count() const { return count_; }
  uint16_t Free() const { return uint16_t(size_ - count_); }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == size_; }
  void Clear() { head_ = count_ = 0; }
  void Resize(uint16_t size) {
    size_ = size;
    Clear();
  }
  // No division on the way: every character a program sends passes here.
  void Push(uint8_t b) {
    size_t at = size_t(head_) + count_;
    if (at >= size_) at -= size_;
    buf_[at] = b;
    ++count_;
  }
  uint8_t Front() const { return buf_[head_]; }
  uint8_t Pop() {
    uint8_t b = buf_[head_];
    Drop(1);
    return b;
  }
  // The longest run of queued bytes that lies in one piece.
  const uint8_t* Run(size_t& n) const {
    n = std::min<size_t>(count_, size_ - head_);
    return buf_ + head_;
  }
  void Drop(size_t n) {
    size_t at = head_ + n;
    if (at >= size_) at -= size_;
    head_ = uint16_t(at);
    count_ = uint16_t(count_ - n);
  }

 private:
  // The counts ahead of the bytes: a request looks at them, next to the port's fields.
  uint16_t size_ = kFossilBufferSize, head_ = 0, count_ = 0;
  uint8_t buf_[kFossilBufferSize] = {};
};

struct FossilPort {
  int index = 0;
  LineEndpoint* line = nullptr;
  bool attached = false;  // the line came from FossilAttachLine
  bool claimed = false;   // the line was taken over from the port's UART
  uint32_t claimSeen = 0;  // UartLineChanges() when the claim was last looked at
  bool active = false;    // initialised (function 04h) and not deinitialised since
  bool dtr = true;
  bool rtsHeld = false;      // RTS dropped by receive flow control
  bool xoffReceived = false;  // sending held by the peer's XOFF
  bool xoffSent = false;
  uint8_t flow = 0;  // function 0Fh bits
  uint8_t lineByte = kDefaultLineByte;
  int8_t lineWants = -1;  // what the line was last told about reading (-1: not yet)
  // The modem lines (kLine* bits, DCD for a live connection) as the last pass found them:
  // a request answers from here, so a status poll costs no system call on a tty.
  uint8_t lines = 0;
  Ring rx, tx;
};

FossilPort g_ports[kFossilPorts];
bool g_loaded = false;
bool g_hooked = false;

void Pump(FossilPort& p, bool flush = true);
void ReceiveInput(FossilPort& p);

void OnLineEvent(void* ctx) { Pump(*static_cast<FossilPort*>(ctx)); }

void LookAtClaim(FossilPort& p);
// The serial side may replace or remove a port's line (tests, shutdown). Looked at only
// when some chip's line changed since the last look: every request passes here.
inline void CheckClaim(FossilPort& p) {
  if (p.claimed && p.claimSeen != UartLineChanges()) LookAtClaim(p);
}

void ServiceAll(void*) {
  for (FossilPort& p : g_ports) {
    CheckClaim(p);
    if (p.line) Pump(p);
  }
}

void EnsureHook() {
  if (g_hooked) return;
  AddServiceHook(ServiceAll, nullptr);
  g_hooked = true;
}

void SampleLines(FossilPort& p) {
  p.lines = 0;
  if (!p.line) return;
  p.lines = uint8_t(p.line->ModemLines() & (kLineCts | kLineDsr | kLineRi));
  if (p.line->Connected()) p.lines |= kLineDcd;
}

void SetLine(FossilPort& p, LineEndpoint* line) {
  if (p.line == line) return;
  if (p.line) {
    p.line->SetListener(nullptr, nullptr);
    p.line->WantReceive(false);
  }
  p.line = line;
  p.lineWants = -1;
  SampleLines(p);
  if (p.line) {
    p.line->SetListener(OnLineEvent, &p);
    EnsureHook();
  }
}

// A FOSSIL driver owns its port's UART: the line moves from the chip to this service,
// with whatever the chip had already received.
void TakeSerialLine(FossilPort& p) {
  if (p.line) return;
  Uart* u = SerialUart(p.index);
  if (!u || !u->line()) return;
  if (!(u->lcr() & kLcrDlab)) {
    for (int i = 0; i < Uart::kFifoSize && !p.rx.Full() && (u->Read(kUartLsr) & kLsrDr); ++i)
      p.rx.Push(u->Read(kUartRbr));
  }
  LineEndpoint* line = u->line();
  u->Attach(nullptr);
  SetLine(p, line);
  p.claimed = true;
  p.claimSeen = UartLineChanges();
}

// A claimed line the chip no longer has is given up without being touched, since it may
// be gone.
void LookAtClaim(FossilPort& p) {
  p.claimSeen = UartLineChanges();
  Uart* u = SerialUart(p.index);
  if (u && !u->line()) return;
  p.line = nullptr;
  p.claimed = false;
  if (p.active) TakeSerialLine(p);
}

bool TransmitHeld(FossilPort& p) {
  if ((p.flow & kFossilFlowObeyXon) && p.xoffReceived) return true;
  if ((p.flow & kFossilFlowRtsCts) && p.line && !(p.lines & kLineCts)) return true;
  return false;
}

void SendNow(FossilPort& p, uint8_t b) {
  if (p.line) p.line->Send(&b, 1);
}

// Receive flow: the endpoint is read only while the buffer has room, so a full buffer
// always holds the peer back; RTS and XOFF tell a line with wires about it as well.
void ChangeReceiveFlow(FossilPort& p, uint16_t room, int8_t want);

// The usual request: room to spare, nothing held, the line told already.
inline bool ReceiveFlowSettled(const FossilPort& p) {
  uint16_t room = p.rx.Free();
  int8_t want = (p.active && room > 0) ? 1 : 0;
  return room >= p.rx.Size() / kHoldShare && !p.rtsHeld && !p.xoffSent && want == p.lineWants;
}

inline void UpdateReceiveFlow(FossilPort& p) {
  if (!p.line || ReceiveFlowSettled(p)) return;
  uint16_t room = p.rx.Free();
  ChangeReceiveFlow(p, room, (p.active && room > 0) ? 1 : 0);
}

void ChangeReceiveFlow(FossilPort& p, uint16_t room, int8_t want) {
  bool hold = room < p.rx.Size() / kHoldShare;
  bool resume = room >= p.rx.Size() / kResumeShare;
  if (p.flow & kFossilFlowRtsCts) {
    if (hold && !p.rtsHeld) {
      p.rtsHeld = true;
      p.line->SetModemControl(p.dtr, false);
    } else if (resume && p.rtsHeld) {
      p.rtsHeld = false;
      p.line->SetModemControl(p.dtr, true);
    }
  } else if (p.rtsHeld) {
    p.rtsHeld = false;
    p.line->SetModemControl(p.dtr, true);
  }
  if (p.flow & kFossilFlowSendXon) {
    if (hold && !p.xoffSent) {
      p.xoffSent = true;
      SendNow(p, kXoff);
    } else if (resume && p.xoffSent) {
      p.xoffSent = false;
      SendNow(p, kXon);
    }
  }
  // Told only when it changes: every request passes here.
  if (want != p.lineWants) {
    p.lineWants = want;
    p.line->WantReceive(want != 0);
  }
}

void MoveOutput(FossilPort& p) {
  while (!p.tx.Empty() && !TransmitHeld(p)) {
    size_t n = 0;
    const uint8_t* run = p.tx.Run(n);
    size_t taken = p.line->Send(run, n);
    if (taken == 0) break;
    p.tx.Drop(taken);
  }
}

// Moves bytes between the buffers and the line. Requests pass flush=false: what they queue
// stays in the buffer until it is full or the next idle pass, so a screen goes out in a few
// large writes, not one call to the line per character. (The line keeps what it takes until
// the pass as well: the caller gets the bytes no later than before.)
void Pump(FossilPort& p, bool flush) {
  if (!p.line) {
    p.tx.Clear();  // no line: the bytes go nowhere, as on a line without carrier
    p.lines = 0;
    return;
  }
  if (flush) SampleLines(p);  // a pass or a line event: the lines may have moved
  if (flush || p.tx.Full()) MoveOutput(p);
  if (flush) FlushLineAndRetry(*p.line);
  if (p.active && p.line->MayReceive()) ReceiveInput(p);
  UpdateReceiveFlow(p);
}

void ReceiveInput(FossilPort& p) {
  uint8_t buf[512];
  for (;;) {
    size_t room = p.rx.Free();
    if (room == 0) break;
    size_t n = p.line->Receive(buf, std::min(room, sizeof buf));
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = buf[i];
      if (p.flow & kFossilFlowObeyXon) {
        if (b == kXoff) {
          p.xoffReceived = true;
          continue;
        }
        if (b == kXon) {
          p.xoffReceived = false;
          continue;
        }
      }
      p.rx.Push(b);
    }
  }
}

// What every request does first (Pump without the pass's work), inline: the character
// functions come several times for each character a program sends.
inline void RequestPump(FossilPort& p) {
  if (!p.line) {
    Pump(p, false);
    return;
  }
  if (p.tx.Full()) MoveOutput(p);
  if (p.active && p.line->MayReceive()) ReceiveInput(p);
  UpdateReceiveFlow(p);
}

bool Connected(const FossilPort& p) { return p.line && p.line->Connected(); }

inline uint8_t LineStatus(const FossilPort& p) {
  uint8_t s = 0;
  if (!p.rx.Empty()) s |= kFossilDataReady;
  if (!p.tx.Full()) s |= kFossilThre;
  if (p.tx.Empty() && !(p.line && p.line->SendPending())) s |= kFossilTsre;
  return s;
}

inline uint8_t ModemStatus(const FossilPort& p) {
  uint8_t s = uint8_t(kFossilAlwaysSet | (p.lines & (kLineCts | kLineDsr | kLineRi)));
  if (p.lines & kLineDcd) s |= kFossilDcd;
  return s;
}

inline void AnswerStatus(const FossilPort& p, Regs& r) {
  r.ax = uint16_t(LineStatus(p) << 8 | ModemStatus(p));
}

// One idle pass inside a waiting function: until the line reports something (a byte, room,
// a hang-up) or another wake-up comes; a line whose modem wires change unseen (carrier,
// CTS) is looked at again after this long. Interrupts are on while a FOSSIL driver waits.
constexpr int kUnseenLinesMs = 10;
void WaitPass(FossilPort& p) {
  Sti();
  MachineIdle(p.line && p.line->LinesChangeUnseen() ? kUnseenLinesMs : kUntilEvent);
  Pump(p);
}

// Dropping DTR hangs the line up: what the buffer took goes to the line first, within the
// bytes' time at the line's rate plus a second (the line then delivers it in turn).
// The same when the service shuts down. A caller who takes nothing for a second is not
// waited for.
void DeliverQueued(FossilPort& p) {
  if (!p.line || p.tx.Empty() || !Connected(p)) return;
  uint32_t rate = kRateOfCode[p.lineByte >> 5];
  int64_t now = MonoMs();
  int64_t deadline = now + int64_t(p.tx.Count()) * 10 * 1000 / rate + kDeliveryGraceMs;
  int64_t stalled_at = now + kDeliveryGraceMs;
  while (!p.tx.Empty() && Connected(p) && now < deadline && now < stalled_at &&
         !VirtualClockActive()) {
    uint16_t before = p.tx.Count();
    MoveOutput(p);
    Pump(p, false);
    p.line->Drain(kDeliveryPassMs);
    now = MonoMs();
    if (p.tx.Count() < before) stalled_at = now + kDeliveryGraceMs;
  }
  Pump(p, true);
}

void ApplyLineByte(FossilPort& p) {
  if (!p.line) return;
  uint8_t b = p.lineByte;
  // The UART's line-control layout: data bits and stop bit as in the line byte; parity
  // bits 01 odd and 11 even become enable (0x08) plus even select (0x10).
  uint8_t lcr = uint8_t(b & 0x07);
  uint8_t parity = (b >> 3) & 3;
  if (parity == 1) lcr |= 0x08;
  if (parity == 3) lcr |= 0x18;
  p.line->SetLineFormat(kRateOfCode[b >> 5], lcr);
}

uint8_t LineByteForRate(uint32_t baud) {
  for (uint8_t code = 0; code < 8; ++code)
    if (kRateOfCode[code] == baud) return uint8_t((code << 5) | (kDefaultLineByte & 0x1F));
  return kDefaultLineByte;
}

void Initialise(FossilPort& p, Regs& r) {
  TakeSerialLine(p);
  if (p.line) p.line->AwaitCaller();  // opening the port answers a listener's one caller
  if (!p.active && p.line) {
    if (uint32_t baud = p.line->LineBaud()) p.lineByte = LineByteForRate(baud);
    // The format the host gave a tty is the line byte's too (mark and space parity have
    // no code there and read as none).
    if (int lcr = p.line->LineControl(); lcr >= 0) {
      uint8_t parity = (lcr & 0x08) ? ((lcr & 0x30) == 0x10 ? 3 : (lcr & 0x30) == 0 ? 1 : 0) : 0;
      p.lineByte = uint8_t((p.lineByte & 0xE0) | (lcr & 0x07) | (parity << 3));
    }
  }
  p.active = true;
  p.dtr = true;
  if (p.line) p.line->SetModemControl(true, !p.rtsHeld);
  Pump(p);
  r.ax = kFossilSignature;
  r.bl = kFossilHighestFunction;
  r.bh = kFossilRevision;
}

void DriverInfo(FossilPort& p, Regs& r) {
  uint8_t info[kFossilInfoSize];
  auto put16 = [&](int at, uint16_t v) {
    info[at] = uint8_t(v);
    info[at + 1] = uint8_t(v >> 8);
  };
  put16(0, kFossilInfoSize);
  info[2] = kFossilRevision;
  info[3] = 0;
  put16(4, kIdentOff);
  put16(6, kIdentSeg);
  put16(8, p.rx.Size());
  put16(10, p.rx.Free());
  put16(12, p.tx.Size());
  put16(14, p.tx.Free());
  info[16] = 80;
  info[17] = 25;
  info[18] = p.lineByte;
  uint16_t n = std::min<uint16_t>(r.cx, kFossilInfoSize);
  uint32_t at = Linear(r.es, r.di);
  for (uint16_t i = 0; i < n; ++i) PokeB(at + i, info[i]);
  r.ax = n;
}

// The functions, one each. The character and status functions leave queued output where
// it is; every other function sees the buffer as if each byte had gone on at once
// (purging, information, deinitialising, DTR and flow changes).

void SetLineFormat(FossilPort& p, Regs& r) {  // 00h
  p.lineByte = r.al;
  ApplyLineByte(p);
  AnswerStatus(p, r);
}

void TransmitWaiting(FossilPort& p, Regs& r) {  // 01h
  while (p.tx.Full() && Connected(p)) WaitPass(p);
  if (!p.tx.Full()) p.tx.Push(r.al);
  if (p.line && p.tx.Full()) MoveOutput(p);
  AnswerStatus(p, r);
}

void ReceiveWaiting(FossilPort& p, Regs& r) {  // 02h
  while (p.rx.Empty()) {
    if (!p.active || !Connected(p)) {
      r.ah = kFossilReceiveFailed;
      r.al = 0xFF;
      return;
    }
    WaitPass(p);
  }
  r.al = p.rx.Pop();
  Pump(p, false);
  r.ah = LineStatus(p);
}

void Status(FossilPort& p, Regs& r) { AnswerStatus(p, r); }  // 03h

void Deinitialise(FossilPort& p, Regs&) {  // 05h: DTR and the line stay as they are
  p.active = false;
  UpdateReceiveFlow(p);
}

void SetDtr(FossilPort& p, Regs& r) {  // 06h
  p.dtr = r.al != 0;
  if (!p.dtr) DeliverQueued(p);
  if (p.line) p.line->SetModemControl(p.dtr, !p.rtsHeld);
  SampleLines(p);  // dropping DTR hangs up: no carrier from here on
}

void WaitSent(FossilPort& p, Regs&) {  // 08h: everything queued has gone out
  while ((!p.tx.Empty() || (p.line && p.line->SendPending())) && Connected(p)) WaitPass(p);
}

void PurgeOutput(FossilPort& p, Regs&) { p.tx.Clear(); }  // 09h

void PurgeInput(FossilPort& p, Regs&) {  // 0Ah
  p.rx.Clear();
  Pump(p, false);
}

void TransmitIfRoom(FossilPort& p, Regs& r) {  // 0Bh
  if (p.tx.Full()) {
    r.ax = 0;
    return;
  }
  p.tx.Push(r.al);
  if (p.line && p.tx.Full()) MoveOutput(p);
  r.ax = 1;
}

void PeekNext(FossilPort& p, Regs& r) {  // 0Ch
  r.ax = p.rx.Empty() ? 0xFFFF : p.rx.Front();
}

void SetFlow(FossilPort& p, Regs& r) {  // 0Fh
  p.flow = uint8_t(r.al & (kFossilFlowObeyXon | kFossilFlowRtsCts | kFossilFlowSendXon));
  if (!(p.flow & kFossilFlowObeyXon)) p.xoffReceived = false;
  if (!(p.flow & kFossilFlowSendXon) && p.xoffSent) {
    p.xoffSent = false;
    SendNow(p, kXon);
  }
  Pump(p, false);
}

void BreakCheck(FossilPort&, Regs& r) { r.ax = 0; }  // 10h: not kept, nothing was seen

void Break(FossilPort& p, Regs& r) {  // 1Ah: on (AL = 1) or off
  if (r.al == 1 && p.line) p.line->SendBreak();
}

void NotOffered(FossilPort&, Regs&) {}  // registers come back as they went in

struct Function {
  void (*run)(FossilPort&, Regs&);
  bool character;  // leaves queued output where it is
};

constexpr Function kFunctions[kFossilHighestFunction + 1] = {
    {SetLineFormat, false},  {TransmitWaiting, true}, {ReceiveWaiting, true},
    {Status, true},          {Initialise, false},     {Deinitialise, false},
    {SetDtr, false},         {NotOffered, false},     {WaitSent, false},
    {PurgeOutput, false},    {PurgeInput, false},     {TransmitIfRoom, true},
    {PeekNext, true},        {NotOffered, false},     {NotOffered, false},
    {SetFlow, false},        {BreakCheck, false},     {NotOffered, false},
    {NotOffered, false},     {NotOffered, false},     {NotOffered, false},
    {NotOffered, false},     {NotOffered, false},     {NotOffered, false},
    {NotOffered, false},     {NotOffered, false},     {Break, false},
    {DriverInfo, false},
};

// A request to a port as the table has it: the claim looked at, the output moved for the
// functions that see it gone, the pump's request work, then the function. Never inlined:
// the few instructions of a settled request stay apart from it.
__attribute__((noinline)) void Request(Regs& r) {
  uint8_t fn = r.ah;
  if (r.dx >= kFossilPorts) {
    // Port FFh: the functions that need no port (initialise answers, nothing else does).
    if (fn == 0x04 && r.dx == 0x00FF) {
      r.ax = kFossilSignature;
      r.bl = kFossilHighestFunction;
      r.bh = kFossilRevision;
    }
    return;
  }
  FossilPort& p = g_ports[r.dx];
  CheckClaim(p);
  const Function& f = fn <= kFossilHighestFunction ? kFunctions[fn] : kFunctions[0x07];
  if (!f.character && p.line) MoveOutput(p);
  RequestPump(p);
  f.run(p, r);
}

// What a request finds when nothing waits to be moved: the line there (and still the
// chip's, for a claimed one), room in the transmit buffer and nothing arrived. The claim
// check and the pump would then change nothing: the receive flow was settled by whatever
// last changed the receive buffer, the port's state or its flow bits (each ends in a pump).
inline bool Settled(const FossilPort& p) {
  return p.line && (!p.claimed || p.claimSeen == UartLineChanges()) && !p.tx.Full() &&
         !(p.active && p.line->MayReceive());
}

// The status and transmit requests, three for every character a door sends, answer from
// the state the port keeps current when it is settled and the transmit buffer holds bytes
// and keeps room after this one (so the line is neither asked whether it still holds any,
// nor offered a full buffer); everything else takes the table. No call on the way.
void Int14(Regs& r) {
  const uint16_t port = r.dx;
  const uint8_t fn = r.ah;
  if (port < kFossilPorts && (fn == 0x01 || fn == 0x03 || fn == 0x0B)) {
    FossilPort& p = g_ports[port];
    if (Settled(p) && !p.tx.Empty()) {
      const uint8_t modem = ModemStatus(p);
      if (fn == 0x03) {
        r.ax = uint16_t((kFossilThre | (p.rx.Empty() ? 0 : kFossilDataReady)) << 8 | modem);
        return;
      }
      if (p.tx.Free() > 1) {
        p.tx.Push(r.al);
        r.ax = fn == 0x0B
                   ? uint16_t(1)
                   : uint16_t((kFossilThre | (p.rx.Empty() ? 0 : kFossilDataReady)) << 8 | modem);
        return;
      }
    }
  }
  Request(r);
}

void PlaceIdent() {
  uint32_t at = Linear(kIdentSeg, kIdentOff);
  for (size_t i = 0; i < sizeof kIdent; ++i) PokeB(at + i, uint8_t(kIdent[i]));
}

}  // namespace

void FossilInit() {
  for (int i = 0; i < kFossilPorts; ++i) g_ports[i].index = i;
  bool on = GetSetting("VANTOR_FOSSIL") != "off";
  if (!on) return;
  PlaceIdent();
  SetIntVec(kIntFossil, Int14);
  g_loaded = true;
  EnsureHook();
}

void FossilSetBufferSize(uint16_t bytes) {
  if (bytes == 0 || bytes > kFossilBufferSize) bytes = kFossilBufferSize;
  if (bytes < kFossilLeastBufferSize) bytes = kFossilLeastBufferSize;
  for (FossilPort& p : g_ports) {
    p.rx.Resize(bytes);
    p.tx.Resize(bytes);
  }
}

void FossilAttachLine(int index, LineEndpoint* line) {
  if (index < 0 || index >= kFossilPorts) return;
  FossilPort& p = g_ports[index];
  p.index = index;
  if (p.claimed) {
    // Hand the chip's line back before taking the given one.
    LineEndpoint* own = p.line;
    SetLine(p, nullptr);
    if (Uart* u = SerialUart(index)) u->Attach(own);
    p.claimed = false;
  }
  SetLine(p, line);
  p.attached = line != nullptr;
}

bool FossilLoaded() { return g_loaded; }

void FossilShutdown() {
  for (FossilPort& p : g_ports) {
    CheckClaim(p);
    DeliverQueued(p);
    LineEndpoint* own = p.claimed ? p.line : nullptr;
    SetLine(p, nullptr);
    if (own)
      if (Uart* u = SerialUart(p.index)) u->Attach(own);
    int index = p.index;
    p = FossilPort{};
    p.index = index;
  }
  if (g_hooked) RemoveServiceHook(ServiceAll, nullptr);
  g_hooked = false;
  if (g_loaded) SetIntVec(kIntFossil, nullptr);
  g_loaded = false;
}

}  // namespace machine

// Terminal profiles of a line: the translations both ways and the endpoint that applies
// them around another, deciding an automatic profile from the telnet terminal type or,
// when that says nothing, from the terminal's own cursor reports.
#include "edge/line_profile.h"

#include "machine/clock.h"
#include "machine/notices.h"
#include "machine/idle.h"
#include "edge/log.h"
#include "edge/signals.h"
#include "edge/telnet.h"
#include "edge/terminal_cp437.h"

namespace machine {

namespace {

constexpr uint8_t kEsc = 27;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// "xterm", "xterm-color", "screen.xterm-256color": the family name, then nothing or a
// variant after "-" or ".".
bool IsFamily(const std::string& name, const char* family) {
  std::string f(family);
  if (name.compare(0, f.size(), f) != 0) return false;
  return name.size() == f.size() || name[f.size()] == '-' || name[f.size()] == '.';
}

}  // namespace

bool ProfileForTerminalName(const std::string& raw, LineProfile& profile) {
  std::string name = Lower(raw);
  static const char* const kBbs[] = {"ansi", "ansi-bbs", "pcansi", "pc-ansi", "syncterm"};
  for (const char* b : kBbs) {
    if (name == b) {
      profile = LineProfile{};
      return true;
    }
  }
  if (name.find("cp437") != std::string::npos || name.find("ibm437") != std::string::npos) {
    profile = LineProfile{};
    return true;
  }
  static const char* const kVt[] = {"xterm", "vt100", "vt102", "vt220", "vt320", "linux",
                                    "screen", "tmux", "rxvt", "putty"};
  bool vt = EndsWith(name, "-256color");
  for (const char* f : kVt) vt = vt || IsFamily(name, f);
  if (!vt) return false;
  profile = LineProfile{};
  profile.utf8 = profile.vt = true;
  return true;
}

// ---- the caller's input -------------------------------------------------------------

void CallerInput::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (!profile_.utf8) {
      Char(b, out);
      continue;
    }
    if (need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        cp_ = cp_ << 6 | (b & 0x3F);
        if (--need_ == 0) {
          bool ok = cp_ >= min_ && cp_ <= 0x10FFFF && !(cp_ >= 0xD800 && cp_ <= 0xDFFF);
          if (ok) Char(cp_, out);
        }
        continue;
      }
      need_ = 0;  // cut short: the partial character is dropped, this byte starts anew
    }
    if (b < 0x80) {
      Char(b, out);
    } else if ((b & 0xE0) == 0xC0) {
      need_ = 1, cp_ = b & 0x1F, min_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      need_ = 2, cp_ = b & 0x0F, min_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      need_ = 3, cp_ = b & 0x07, min_ = 0x10000;
    }  // a stray continuation byte or 0xF8-0xFF: nothing
  }
}

void CallerInput::Char(uint32_t cp, std::vector<uint8_t>& out) {
  if (cp >= 0x80 && profile_.utf8) {
    int b = UnicodeToCp437(cp);
    if (b < 0) return;  // no code page 437 form
    cp = uint32_t(b);
  }
  if (!profile_.vt) {
    out.push_back(uint8_t(cp));
    return;
  }
  Key(uint8_t(cp), out);
}

void CallerInput::Key(uint8_t b, std::vector<uint8_t>& out) {
  switch (key_state_) {
    case KeyState::kGround:
      if (b == kEsc) {
        key_state_ = KeyState::kEsc;
        seq_.clear();
      } else {
        out.push_back(b == 127 ? 8 : b);  // a VT terminal's Backspace key sends DEL
      }
      return;
    case KeyState::kEsc:
      if (b == '[' || b == 'O') {
        key_state_ = b == '[' ? KeyState::kCsi : KeyState::kSs3;
        seq_.assign(1, char(b));
      } else {
        // Esc and then another key (an Alt key, or Esc pressed twice): the Esc on its own.
        out.push_back(kEsc);
        key_state_ = KeyState::kGround;
        Key(b, out);
      }
      return;
    case KeyState::kCsi:
    case KeyState::kSs3:
      if (seq_ == "[" && b == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        key_state_ = KeyState::kCsiBracket;
        seq_ += char(b);
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
        if (seq_.size() < kMaxSequence) seq_ += char(b);
        else seq_[0] = '!';  // too long: mark it, drop it at its end
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        EndSequence(b, out);
        return;
      }
      // Not part of a key sequence (a control or a character): the sequence is dropped
      // and the byte is a key of its own.
      key_state_ = KeyState::kGround;
      Key(b, out);
      return;
    case KeyState::kCsiBracket:
      key_state_ = KeyState::kGround;
      if (b >= 'A' && b <= 'E') {
        out.push_back(uint8_t(0xBB + (b - 'A')));  // F1-F5
        return;
      }
      if (b < 0x40 || b > 0x7E) Key(b, out);
      return;
  }
}

// The codes a BBS terminal's keys give the door: the cursor keys, Home and End as the
// ANSI sequences the door turns into key codes itself, the other keys as the door's key
// codes of the local keyboard (the extended scan code plus 0x80).
void CallerInput::EndSequence(uint8_t final_byte, std::vector<uint8_t>& out) {
  bool ss3 = key_state_ == KeyState::kSs3;
  key_state_ = KeyState::kGround;
  if (seq_[0] == '!') return;
  std::string params = seq_.substr(1);
  // Private or intermediate bytes (mouse reports, focus, paste marks): not a key.
  for (char c : params)
    if ((c < '0' || c > '9') && c != ';') return;
  int first = 0;
  for (char c : params) {
    if (c == ';') break;
    first = first * 10 + (c - '0');
    if (first > 999) return;
  }
  auto ansi = [&](char c) {
    out.push_back(kEsc);
    out.push_back('[');
    out.push_back(uint8_t(c));
  };
  switch (final_byte) {
    case 'A': case 'B': case 'C': case 'D': case 'H':
      ansi(char(final_byte));  // modifier parameters (Shift, Ctrl) are not told apart
      return;
    case 'F':
      ansi('K');  // End
      return;
    case 'P': case 'Q': case 'R': case 'S':
      out.push_back(uint8_t(0xBB + (final_byte - 'P')));  // F1-F4
      return;
    case 'Z':
      if (!ss3) out.push_back(0x0F + 0x80);  // Shift-Tab
      return;
    case '~':
      break;
    default:
      return;
  }
  if (ss3) return;
  struct Tilde {
    int n;
    uint8_t code;  // 0: an ANSI sequence instead
    char ansi;
  };
  static constexpr Tilde kTilde[] = {
      {1, 0, 'H'},     {7, 0, 'H'},     {4, 0, 'K'},     {8, 0, 'K'},     {2, 0xD2, 0},
      {3, 0xD3, 0},    {5, 0xC9, 0},    {6, 0xD1, 0},    {11, 0xBB, 0},   {12, 0xBC, 0},
      {13, 0xBD, 0},   {14, 0xBE, 0},   {15, 0xBF, 0},   {17, 0xC0, 0},   {18, 0xC1, 0},
      {19, 0xC2, 0},   {20, 0xC3, 0},   {21, 0xC4, 0},   {23, 0x8B, 0},   {24, 0x8C, 0},
  };
  for (const Tilde& t : kTilde) {
    if (t.n != first) continue;
    if (t.code) out.push_back(t.code);
    else ansi(t.ansi);
    return;
  }
}

void CallerInput::Release(std::vector<uint8_t>& out) {
  if (key_state_ == KeyState::kGround) return;
  out.push_back(kEsc);
  if (key_state_ != KeyState::kEsc && seq_[0] != '!')
    for (char c : seq_) out.push_back(uint8_t(c));
  key_state_ = KeyState::kGround;
  seq_.clear();
}

// ---- the door's output --------------------------------------------------------------

void CallerOutput::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  static constexpr uint8_t kClear[] = {kEsc, '[', '2', 'J'};
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (!profile_.utf8 || b < 0x20 || b == 0x7F) {
      out.push_back(b);
    } else {
      const Utf8Glyph& g = Cp437Utf8(b);
      out.insert(out.end(), g.bytes, g.bytes + g.len);
    }
    if (!profile_.vt) continue;
    if (b == kClear[clear_match_]) {
      if (++clear_match_ == 4) {
        // ANSI-BBS homes the cursor on a whole-screen clear; VT terminals leave it.
        for (uint8_t h : {kEsc, uint8_t('['), uint8_t('H')}) out.push_back(h);
        clear_match_ = 0;
      }
    } else {
      clear_match_ = b == kEsc ? 1 : 0;
    }
  }
}

// ---- the endpoint ---------------------------------------------------------------------

namespace {

constexpr size_t kHoldMax = 8192;     // door output kept while the profile is undecided
constexpr size_t kHeldInputMax = 1024;  // caller input kept meanwhile
constexpr size_t kSendChunk = 1024;   // door bytes translated at once

std::string ProfileWords(const LineProfile& p) {
  if (p.utf8 && p.vt) return "utf8,vt";
  if (p.utf8) return "utf8";
  if (p.vt) return "vt";
  return "cp437";
}

// What the terminal is asked before the door's first byte: where the cursor is after a
// clear (an ANSI-BBS terminal homes it, a VT one leaves it at 3,3), then after one
// two-byte UTF-8 character at the top left (a UTF-8 terminal moves one column, a code
// page 437 one two). The line is left clear with the cursor home.
constexpr char kProbe[] = "\x1b[3;3H\x1b[2J\x1b[6n\x1b[H\xc3\xa9\x1b[6n\x1b[H\x1b[K";
constexpr int kProbeReports = 2;
constexpr int64_t kLateReportsMs = 5000;  // how long answers that did not come are awaited

// A cursor position report, ESC [ row ; col R, taken out of what the caller sent: the
// first whole one in `in` (the bytes around it stay in order). False when none is whole.
bool TakeCursorReport(std::vector<uint8_t>& in, int& row, int& col) {
  for (size_t i = 0; i + 6 <= in.size(); ++i) {  // ESC [ 1 ; 1 R at the least
    if (in[i] != kEsc || i + 1 >= in.size() || in[i + 1] != '[') continue;
    size_t j = i + 2;
    int nums[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      size_t digits = 0;
      while (j < in.size() && in[j] >= '0' && in[j] <= '9' && digits < 4) {
        nums[k] = nums[k] * 10 + (in[j] - '0');
        ++j, ++digits;
      }
      if (digits == 0 || j >= in.size() || in[j] != (k == 0 ? ';' : 'R')) ok = false;
      else ++j;
    }
    if (!ok) continue;
    row = nums[0], col = nums[1];
    in.erase(in.begin() + long(i), in.begin() + long(j));
    return true;
  }
  return false;
}

// Reports the probe asked for that had not come when the line was decided: when they
// come late they are dropped on the way in, never the door's keys. A report's start is
// held back a moment (as a key sequence is) to see whether it is one.
class LateReports {
 public:
  void Expect(int n) { owed_ = n; }
  bool Active() const { return owed_ > 0 || !held_.empty(); }
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n; ++i) Byte(in[i], out);
  }
  // Nothing more came: the bytes held were not a report.
  void Release(std::vector<uint8_t>& out) {
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
  }
  bool Holding() const { return !held_.empty(); }

 private:
  void Byte(uint8_t b, std::vector<uint8_t>& out) {
    if (owed_ == 0) {
      out.push_back(b);
      return;
    }
    if (held_.empty()) {
      if (b == kEsc) held_.push_back(b);
      else out.push_back(b);
      return;
    }
    held_.push_back(b);
    size_t n = held_.size();
    bool fits = (n == 2 && b == '[') || (n > 2 && ((b >= '0' && b <= '9') || b == ';' || b == 'R'));
    if (!fits || n > 12) {
      held_.pop_back();
      Release(out);
      Byte(b, out);
      return;
    }
    if (b == 'R') {
      held_.clear();
      --owed_;
    }
  }
  int owed_ = 0;
  std::vector<uint8_t> held_;
};

class ProfileEndpoint : public LineEndpoint {
 public:
  ProfileEndpoint(std::unique_ptr<LineEndpoint> line, LineProfile profile)
      : line_(std::move(line)), profile_(profile), decided_(!profile.automatic) {
    line_->SetListener(&ProfileEndpoint::OnLine, this);
    if (decided_) Configure(profile_);
    AddServiceHook(&ProfileEndpoint::OnIdle, this);
    Check();
  }
  ~ProfileEndpoint() override {
    RemoveServiceHook(&ProfileEndpoint::OnIdle, this);
    line_->SetListener(nullptr, nullptr);
  }

  size_t Receive(uint8_t* buf, size_t max) override {
    Check();
    if (!decided_) return 0;
    while (rx_.size() - rx_off_ < max) {
      uint8_t raw[256];
      size_t want = max - (rx_.size() - rx_off_);
      size_t got = line_->Receive(raw, want < sizeof raw ? want : sizeof raw);
      if (got == 0) break;
      // A terminal that has not answered in a few seconds never will: its keys pass.
      if (late_.Active() && MonoMs() - decided_ms_ > kLateReportsMs) late_.Expect(0);
      if (late_.Active()) {
        std::vector<uint8_t> keys;
        bool was = late_.Holding();
        late_.Feed(raw, got, keys);
        if (late_.Holding() && !was) late_since_ = MonoMs();
        FeedKeys(keys.data(), keys.size());
      } else {
        FeedKeys(raw, got);
      }
    }
    if (late_.Holding() && MonoMs() - late_since_ >= kEscapeWaitMs) {
      std::vector<uint8_t> keys;
      late_.Release(keys);
      FeedKeys(keys.data(), keys.size());
    }
    if (in_.Holding() && rx_.size() == rx_off_ && MonoMs() - esc_since_ >= kEscapeWaitMs)
      in_.Release(rx_);
    // An escape time ends even when no further byte comes: the wait ends with it.
    if (late_.Holding()) MachineWakeBy(late_since_ + kEscapeWaitMs);
    if (in_.Holding() && rx_.size() == rx_off_) MachineWakeBy(esc_since_ + kEscapeWaitMs);
    size_t n = rx_.size() - rx_off_;
    if (n > max) n = max;
    for (size_t i = 0; i < n; ++i) buf[i] = rx_[rx_off_ + i];
    rx_off_ += n;
    if (rx_off_ == rx_.size()) rx_.clear(), rx_off_ = 0;
    return n;
  }

  size_t Send(const uint8_t* data, size_t n) override {
    Check();
    if (!decided_) {
      size_t room = kHoldMax - held_out_.size();
      size_t take = n < room ? n : room;
      held_out_.insert(held_out_.end(), data, data + take);
      return take;
    }
    if (TxPending()) {
      PushTx();
      if (TxPending()) return 0;  // the line is busy with what was translated before
    }
    size_t take = n < kSendChunk ? n : kSendChunk;
    out_.Feed(data, take, tx_);
    PushTx();
    return take;
  }

  // Output held for the terminal type does not count: a door waiting for its transmitter
  // to empty must not wait on the question (a hang-up or the end hands it over).
  bool SendPending() const override { return TxPending() || line_->SendPending(); }

  void Flush() override {
    Check();
    PushTx();
    line_->Flush();
    PushTx();
  }

  void Drain(int timeout_ms) override {
    int64_t deadline = MonoMs() + timeout_ms;
    HandOver(deadline);
    int64_t left = deadline - MonoMs();
    line_->Drain(int(left > 0 ? left : 0));
  }

  void DrainAtLineRate() override {
    HandOver(MonoMs() + HandOverBoundMs());
    line_->DrainAtLineRate();
  }

  bool Connected() const override { return line_->Connected(); }
  void HangUp() override {
    HandOver(MonoMs() + HandOverBoundMs());  // the last words go out before the line ends
    line_->HangUp();
  }
  void SetModemControl(bool dtr, bool rts) override {
    if (!dtr) HandOver(MonoMs() + HandOverBoundMs());
    line_->SetModemControl(dtr, rts);
  }
  uint8_t ModemLines() override { return line_->ModemLines(); }
  void SetLineFormat(uint32_t baud, uint8_t lcr) override { line_->SetLineFormat(baud, lcr); }
  uint32_t LineBaud() const override { return line_->LineBaud(); }
  int LineControl() const override { return line_->LineControl(); }
  void SendBreak() override { line_->SendBreak(); }
  void WantReceive(bool on) override {
    want_rx_ = on;
    // While undecided the negotiation is read regardless of the chip, up to a bound.
    line_->WantReceive(decided_ ? on : held_in_.size() < kHeldInputMax);
  }
  uint16_t LocalPort() const override { return line_->LocalPort(); }
  void AwaitCaller() override {
    line_->AwaitCaller();
    Check();
  }
  const TelnetCodec* Telnet() const override { return line_->Telnet(); }
  std::string PeerText() const override { return line_->PeerText(); }
  int WindowRows() const override { return line_->WindowRows(); }

 private:
  static void OnLine(void* ctx) {
    auto* self = static_cast<ProfileEndpoint*>(ctx);
    self->Check();
    self->Notify();
  }
  static void OnIdle(void* ctx) { static_cast<ProfileEndpoint*>(ctx)->Check(); }

  bool TxPending() const { return tx_off_ < tx_.size(); }

  void FeedKeys(const uint8_t* p, size_t n) {
    bool was_holding = in_.Holding();
    in_.Feed(p, n, rx_);
    if (in_.Holding() && !was_holding) esc_since_ = MonoMs();
  }

  // Longest wait for the line to take what is translated at a hang-up: the bytes' time
  // at the line's rate, plus a second, as the line itself waits for its own.
  int64_t HandOverBoundMs() const {
    uint32_t baud = line_->LineBaud();
    size_t bytes = tx_.size() - tx_off_ + held_out_.size() * 3;
    return 1000 + (baud ? int64_t(bytes) * 10000 / baud : 0);
  }

  // Everything the door sent goes into the line (whose own drain then times it), waiting
  // for room there until the deadline; an undecided profile is settled now.
  void HandOver(int64_t deadline) {
    if (!decided_) Decide(Undecided());
    for (;;) {
      PushTx();
      if (!TxPending() || !line_->Connected() || MonoMs() >= deadline) return;
      int64_t left = deadline - MonoMs();
      line_->Drain(int(left < 50 ? left : 50));
    }
  }

  void PushTx() {
    if (tx_off_ == tx_.size()) return;
    while (TxPending()) {
      size_t n = line_->Send(tx_.data() + tx_off_, tx_.size() - tx_off_);
      if (n == 0) break;
      tx_off_ += n;
    }
    if (!TxPending()) tx_.clear(), tx_off_ = 0;
  }

  void Configure(const LineProfile& p) {
    in_ = CallerInput(p);
    out_ = CallerOutput(p);
  }

  // What an undecided line settles on: the terminal's first name that says anything,
  // else code page 437 as a BBS line has always been.
  LineProfile Undecided() const {
    LineProfile p;
    if (const TelnetCodec* t = line_->Telnet())
      for (const std::string& name : t->TerminalTypes())
        if (ProfileForTerminalName(name, p)) return p;
    return LineProfile{};
  }

  // The names the client told, for the log.
  std::string ToldNames(const TelnetCodec* t) const {
    std::string told;
    if (t)
      for (const std::string& name : t->TerminalTypes())
        told += (told.empty() ? "" : " ") + name;
    return told.empty() ? std::string("not told") : told;
  }

  void StartProbe() {
    probe_ms_ = MonoMs();
    tx_.insert(tx_.end(), kProbe, kProbe + sizeof kProbe - 1);
    PushTx();
  }

  // The wait for the answers, plus the time the question and its answers take on a slow
  // serial line (at 1200 bit/s some 400 ms more).
  int64_t ProbeWaitMs() const {
    uint32_t baud = line_->LineBaud();
    constexpr int64_t kBytes = int64_t(sizeof kProbe - 1) + 2 * 8;
    return kTerminalTypeWaitMs + (baud ? kBytes * 10 * 1000 / baud : 0);
  }

  // The probe's answers so far, taken out of the caller's input; true once both came.
  bool ProbeAnswered(LineProfile& p) {
    int row = 0, col = 0;
    while (reports_ < kProbeReports && TakeCursorReport(held_in_, row, col)) {
      report_[reports_][0] = row;
      report_[reports_][1] = col;
      ++reports_;
    }
    if (reports_ < kProbeReports) return false;
    p = LineProfile{};
    p.vt = !(report_[0][0] == 1 && report_[0][1] == 1);
    p.utf8 = report_[1][1] == 2;
    return true;
  }

  void Check() {
    if (decided_ && window_noted_) return;
    const TelnetCodec* t = line_->Telnet();
    if (!decided_) {
      if (start_ms_ < 0 && line_->Connected()) {
        start_ms_ = MonoMs();  // a listener's wait begins when its caller comes
        if (!t) StartProbe();  // no telnet to ask: the terminal itself is asked
      }
      if (!decided_ && start_ms_ >= 0) {
        // Keep the negotiation and the answers coming in even before the door reads.
        while (held_in_.size() < kHeldInputMax) {
          uint8_t raw[256];
          size_t got = line_->Receive(raw, sizeof raw);
          if (got == 0) break;
          held_in_.insert(held_in_.end(), raw, raw + got);
        }
        // A door being ended does not wait for any answer.
        bool ending = SignalPending();
        LineProfile p;
        if (probe_ms_ < 0) {
          bool known = false;
          std::string chosen;
          for (const std::string& name : t->TerminalTypes()) {
            if (ProfileForTerminalName(name, p)) {
              known = true;
              chosen = name;
              break;
            }
          }
          if (known) {
            LogMachineEvent("caller's terminal " + chosen + ": " + ProfileWords(p), false);
            Decide(p);
          } else if (ending) {
            Finish(t, LineProfile{}, false);
          } else if (t->TerminalTypesFinal() || MonoMs() - start_ms_ >= kTerminalTypeWaitMs) {
            StartProbe();  // the terminal type said nothing: its cursor reports may
          }
        }
        if (!decided_ && probe_ms_ >= 0) {
          if (ProbeAnswered(p)) Finish(t, p, true);
          else if (ending || MonoMs() - probe_ms_ >= ProbeWaitMs()) Finish(t, LineProfile{}, false);
        }
        if (!decided_) {
          line_->WantReceive(held_in_.size() < kHeldInputMax);
          // The wait for an answer ends with no answer too.
          MachineWakeBy(probe_ms_ < 0 ? start_ms_ + kTerminalTypeWaitMs
                                      : probe_ms_ + ProbeWaitMs());
        }
      }
    }
    if (!t) window_noted_ = true;
    if (t && !window_noted_ && t->WindowCols() && t->WindowRows() &&
        (t->WindowCols() < 80 || t->WindowRows() < 25)) {
      window_noted_ = true;
      std::string note = "caller's window is " + std::to_string(t->WindowCols()) + "x" +
                         std::to_string(t->WindowRows()) + ", smaller than the door's 80x25 screen";
      LogMachineEvent(note, true);
      // With no log, and standard error the sysop's own screen, the screen tells it.
      if (!LogOpen() && !StderrIsElsewhere()) MachineAlert(note);
    }
  }

  // Settles the line after the probe (or without it): reports still owed are dropped
  // when they come.
  void Finish(const TelnetCodec* t, const LineProfile& p, bool by_reports) {
    if (probe_ms_ >= 0) {
      int row = 0, col = 0;
      while (TakeCursorReport(held_in_, row, col)) ++reports_;
      if (reports_ < kProbeReports) late_.Expect(kProbeReports - reports_);
    }
    LogMachineEvent("caller's terminal " + ToldNames(t) +
                        (by_reports ? ", by its cursor reports: " : ": ") + ProfileWords(p),
                    false);
    Decide(p);
  }

  void Decide(const LineProfile& p) {
    decided_ = true;
    decided_ms_ = MonoMs();
    Configure(p);
    if (!held_out_.empty()) {
      out_.Feed(held_out_.data(), held_out_.size(), tx_);
      held_out_.clear();
      held_out_.shrink_to_fit();
    }
    if (!held_in_.empty()) {
      std::vector<uint8_t> keys;
      late_.Feed(held_in_.data(), held_in_.size(), keys);
      if (late_.Holding()) late_since_ = MonoMs();
      FeedKeys(keys.data(), keys.size());
      held_in_.clear();
    }
    line_->WantReceive(want_rx_);
    PushTx();
  }

  std::unique_ptr<LineEndpoint> line_;
  LineProfile profile_;
  bool decided_;
  int64_t start_ms_ = -1;
  int64_t probe_ms_ = -1;  // when the cursor probe went out; -1 while not sent
  int reports_ = 0;
  int report_[kProbeReports][2] = {};
  LateReports late_;
  int64_t late_since_ = 0;
  int64_t decided_ms_ = 0;
  CallerInput in_;
  CallerOutput out_;
  std::vector<uint8_t> tx_, rx_, held_out_, held_in_;
  size_t tx_off_ = 0, rx_off_ = 0;
  int64_t esc_since_ = 0;
  bool want_rx_ = false;
  bool window_noted_ = false;  // or there is no telnet layer to tell the window
};

}  // namespace

std::unique_ptr<LineEndpoint> WrapLineProfile(std::unique_ptr<LineEndpoint> line,
                                              LineProfile profile) {
  // A telnet line is wrapped even as plain code page 437, for its window-size note.
  if (!line || (profile.Plain() && !line->Telnet())) return line;
  return std::make_unique<ProfileEndpoint>(std::move(line), profile);
}

}  // namespace machine

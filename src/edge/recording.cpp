// The recording line: every byte the caller is sent goes on to the line and, grouped by
// moments, into the cast file. Nothing the caller sends is written.
#include "edge/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/idle.h"
#include "edge/line_profile.h"
#include "edge/log.h"
#include "machine/settings.h"
#include "edge/telnet.h"
#include "edge/write_all.h"

namespace machine {

namespace {
int g_node = 0;

// Bytes sent within this of the first of a group are one event.
constexpr int64_t kGroupMs = 20;
// The header waits this long for a telnet caller's window size.
constexpr int64_t kSizeWaitMs = 600;

void AppendJson(std::string& out, const uint8_t* s, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

class RecordingEndpoint : public LineEndpoint {
 public:
  RecordingEndpoint(std::unique_ptr<LineEndpoint> line, std::string dir)
      : line_(std::move(line)), dir_(std::move(dir)) {
    // The VT terminal's reading: code page 437 as UTF-8, the cursor homed after a clear
    // as a BBS terminal homes it.
    LineProfile p;
    p.utf8 = true;
    p.vt = true;
    out_ = CallerOutput(p);
    line_->SetListener(&RecordingEndpoint::OnLine, this);
    AddServiceHook(&RecordingEndpoint::OnIdle, this);
  }
  ~RecordingEndpoint() override {
    RemoveServiceHook(&RecordingEndpoint::OnIdle, this);
    line_->SetListener(nullptr, nullptr);
    Finish();
  }

  size_t Send(const uint8_t* data, size_t n) override {
    size_t took = line_->Send(data, n);
    // Bytes taken with nobody connected are dropped by the line: no caller saw them.
    if (took && line_->Connected()) Record(data, took);
    return took;
  }
  size_t Receive(uint8_t* buf, size_t max) override { return line_->Receive(buf, max); }
  bool SendPending() const override { return line_->SendPending(); }
  void Flush() override { line_->Flush(); }
  void Drain(int timeout_ms) override { line_->Drain(timeout_ms); }
  void DrainAtLineRate() override { line_->DrainAtLineRate(); }
  bool Connected() const override { return line_->Connected(); }
  void HangUp() override {
    line_->HangUp();
    Finish();
  }
  void SetModemControl(bool dtr, bool rts) override {
    line_->SetModemControl(dtr, rts);
    if (!dtr) Finish();
  }
  uint8_t ModemLines() override { return line_->ModemLines(); }
  void SetLineFormat(uint32_t baud, uint8_t lcr) override { line_->SetLineFormat(baud, lcr); }
  uint32_t LineBaud() const override { return line_->LineBaud(); }
  int LineControl() const override { return line_->LineControl(); }
  void SendBreak() override { line_->SendBreak(); }
  void WantReceive(bool on) override { line_->WantReceive(on); }
  uint16_t LocalPort() const override { return line_->LocalPort(); }
  void AwaitCaller() override { line_->AwaitCaller(); }
  const TelnetCodec* Telnet() const override { return line_->Telnet(); }

 private:
  static void OnLine(void* ctx) { static_cast<RecordingEndpoint*>(ctx)->Notify(); }
  static void OnIdle(void* ctx) {
    auto* self = static_cast<RecordingEndpoint*>(ctx);
    if (!self->group_.empty() && MonoMs() - self->group_ms_ >= kGroupMs) self->Write(false);
    if (!self->group_.empty()) MachineWakeBy(self->group_ms_ + kGroupMs);
  }

  void Record(const uint8_t* data, size_t n) {
    if (done_) return;
    int64_t now = MonoMs();
    if (start_ms_ < 0) {
      start_ms_ = now;
      start_time_ = std::time(nullptr);
    }
    if (!group_.empty() && now - group_ms_ >= kGroupMs) Write(false);
    if (group_.empty()) group_ms_ = now;
    out_.Feed(data, n, group_);
    MachineWakeBy(group_ms_ + kGroupMs);
  }

  // The file, made on the first event; its header names the caller's window.
  bool Open(bool final) {
    if (fd_ >= 0) return true;
    if (failed_) return false;
    const TelnetCodec* t = line_->Telnet();
    int cols = t ? t->WindowCols() : 0, rows = t ? t->WindowRows() : 0;
    if (t && !cols && !final && MonoMs() - start_ms_ < kSizeWaitMs) return false;
    if (cols <= 0 || rows <= 0) cols = 80, rows = 25;
    char stamp[32];
    std::tm tm{};
    localtime_r(&start_time_, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    std::string base = dir_ + "/" + std::to_string(g_node) + "-" + stamp;
    path_ = base + ".cast";
    for (int i = 2; i < 100; ++i) {
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0 || errno != EEXIST) break;
      path_ = base + "-" + std::to_string(i) + ".cast";  // another call of this second
    }
    if (fd_ < 0) {
      failed_ = true;
      LogMachineEvent("VANTOR_RECORD: cannot make " + path_ + ": " + std::strerror(errno), true);
      return false;
    }
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld}\n", cols,
                  rows, (long long)start_time_);
    Put(head);
    return true;
  }

  void Write(bool final) {
    if (group_.empty() || !Open(final)) return;
    char at[32];
    std::snprintf(at, sizeof at, "[%.6f, \"o\", ", double(group_ms_ - start_ms_) / 1000.0);
    std::string line = at;
    AppendJson(line, group_.data(), group_.size());
    line += "]\n";
    Put(line);
    group_.clear();
  }

  void Put(const std::string& s) {
    if (fd_ >= 0 && !WriteAll(fd_, s.data(), s.size())) {
      LogMachineEvent("VANTOR_RECORD: cannot write " + path_ + ": " + std::strerror(errno), true);
      close(fd_);
      fd_ = -1;
      failed_ = true;
    }
  }

  // The call is over: what is held goes out and the file is closed.
  void Finish() {
    if (done_) return;
    Write(true);
    done_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::unique_ptr<LineEndpoint> line_;
  std::string dir_, path_;
  CallerOutput out_;
  std::vector<uint8_t> group_;
  int64_t group_ms_ = 0, start_ms_ = -1;
  time_t start_time_ = 0;
  int fd_ = -1;
  bool failed_ = false, done_ = false;
};
}  // namespace

std::unique_ptr<LineEndpoint> WrapRecording(std::unique_ptr<LineEndpoint> line) {
  std::string dir = GetSetting("VANTOR_RECORD");
  if (!line || dir.empty()) return line;
  return std::make_unique<RecordingEndpoint>(std::move(line), dir);
}

void RecordingSetNode(int node) { g_node = node; }

}  // namespace machine

// The local console: picks the terminal or headless operation, takes the terminal over
// when the program first draws, feeds its keys to the BIOS keyboard, redraws at idle
// points and puts everything back at exit (the signal-time restore included).
#include "edge/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "machine/bios.h"
#include "machine/clock.h"
#include "edge/console_local.h"
#include "machine/dos/paths.h"
#include "machine/settings.h"
#include "edge/screen_dump.h"
#include "edge/signals.h"
#include "machine/speaker.h"
#include "edge/terminal_cp437.h"
#include "edge/write_all.h"

namespace machine {

namespace {

// What the signal-time restore needs, prepared in advance: it may only write() and
// tcsetattr() (and, for the dump, open and close).
struct EmergencyRecord {
  volatile sig_atomic_t term_armed = 0;
  volatile sig_atomic_t dump_armed = 0;
  int in_fd = -1, out_fd = -1;
  termios saved{};
  char bytes[64] = {};
  size_t len = 0;
  char dump_path[4096] = {};
  const TextScreen* screen = nullptr;
};
EmergencyRecord g_em;

// The terminal's modes and the bytes that undo our drawing; safe in a signal handler.
void PutTerminalBack() {
  WriteAll(g_em.out_fd, g_em.bytes, g_em.len);
  tcsetattr(g_em.in_fd, TCSANOW, &g_em.saved);
}

void EmergencyRestoreNow() {
  WatchPoint::EmergencyUnlink();
  if (g_em.term_armed) {
    g_em.term_armed = 0;
    PutTerminalBack();
  }
  if (g_em.dump_armed) {
    g_em.dump_armed = 0;
    WriteScreenDump(g_em.dump_path, *g_em.screen);
  }
}

// Stopped, the sysop's terminal is given back as at exit; it stays armed, and the service
// after SIGCONT takes it again and redraws.
void GiveTerminalBackOnStop(bool stopping) {
  if (!stopping || !g_em.term_armed || !MayTouchTerminal(g_em.in_fd)) return;
  PutTerminalBack();
}

void WriteText(int fd, const std::string& s) { WriteAllWaiting(fd, s.data(), s.size(), 1000); }

bool SameTerminal(int a, int b) {
  if (!isatty(a) || !isatty(b)) return false;
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void ServiceHookFn(void* ctx) { static_cast<LocalConsole*>(ctx)->Service(); }
void InputReady(void* ctx, short revents) { static_cast<LocalConsole*>(ctx)->OnInput(revents); }

}  // namespace

std::string ConsoleStdText(const char* data, size_t n) {
  std::string r;
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(data[i]);
    switch (c) {
      case '\r':  // CR LF is a line end, a lone CR has no meaning in a text stream
      case 7:
        break;
      case '\n':
      case '\t':
      case '\b':
        r += char(c);
        break;
      default:
        AppendCp437(r, c);
    }
  }
  return r;
}

LocalConsole::LocalConsole(const Options& o, TextScreen& screen) : opt_(o), screen_(screen) {
  source_.ctx = this;
  source_.on_ready = InputReady;
}

LocalConsole::~LocalConsole() { Shutdown(); }

void LocalConsole::Start() {
  if (phase_ != Phase::kOff) return;
  AddServiceHook(ServiceHookFn, this);
  AddPollSource(&source_);
  if (opt_.emergency) {
    SetEmergencyRestore(EmergencyRestoreNow);
    AddStopHook(GiveTerminalBackOnStop);
    if (!opt_.dump_path.empty() && opt_.dump_path.size() < sizeof g_em.dump_path) {
      std::memcpy(g_em.dump_path, opt_.dump_path.c_str(), opt_.dump_path.size() + 1);
      g_em.screen = &screen_;
      g_em.dump_armed = 1;
    }
  }
  Decide(true);
}

void LocalConsole::Decide(bool report) {
  Release();
  int in = -1, out = -1;
  if (opt_.mode == "headless") {
    // no terminal wanted
  } else if (!opt_.line_on_stdio && SameTerminal(opt_.in_fd, opt_.out_fd)) {
    in = opt_.in_fd;
    out = opt_.out_fd;
  } else if (opt_.mode == "tty") {
    // The sysop's terminal is still there when standard I/O is the caller's line or a pipe.
    int fd = open(opt_.tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd)) {
      owned_fd_ = in = out = fd;
    } else {
      int err = fd >= 0 ? ENOTTY : errno;
      if (fd >= 0) close(fd);
      if (report)
        AddMachineSettingError("VANTOR_CONSOLE=tty: no terminal (" + opt_.tty_path + ": " +
                               std::strerror(err) + ")");
    }
  }
  if (in < 0) {
    GoTo(Phase::kHeadless);
    return;
  }
  term_in_ = in;
  term_out_ = out;
  terminal_ = std::make_unique<SysopTerminal>(in, out);
  GoTo(Phase::kWaiting);
}

// The one place the phase changes; each branch does what entering that phase takes.
void LocalConsole::GoTo(Phase next) {
  if (phase_ == next || phase_ == Phase::kShut) return;
  switch (next) {
    case Phase::kOff:
      return;  // never re-entered
    case Phase::kHeadless:
      Release();
      break;
    case Phase::kWaiting:
      break;
    case Phase::kDrawing:
      if (!terminal_) return;
      if (!TakeTerminal()) {
        // Not a terminal after all (or it refused raw mode): carry on without one.
        GoTo(Phase::kHeadless);
        return;
      }
      break;
    case Phase::kHandedOver:
      if (terminal_ && terminal_->TakenOver()) {
        terminal_->Render(screen_);
        terminal_->Restore(false);
      }
      source_.events = 0;
      if (opt_.emergency) g_em.term_armed = 0;
      if (!handover_note_.empty() && terminal_) {
        // A Unix shell shows its own prompt, not the door's PROMPT: the way back is told here.
        WriteText(term_out_, "\x1b[0m\x1b[H\x1b[2J" + handover_note_ + "\r\n");
      }
      // Without a terminal of its own the child may have the viewers' instead.
      if (!terminal_ && watch_) watch_->StartRelay(handover_note_);
      handover_note_.clear();
      break;
    case Phase::kShut:
      if (terminal_ && terminal_->TakenOver()) terminal_->Render(screen_);
      Release();
      if (watch_) watch_->Close();
      watch_.reset();
      if (phase_ != Phase::kOff) {
        RemoveServiceHook(ServiceHookFn, this);
        RemovePollSource(&source_);
      }
      if (opt_.emergency) g_em.dump_armed = 0;
      if (!opt_.dump_path.empty()) WriteScreenDump(opt_.dump_path.c_str(), screen_);
      break;
  }
  phase_ = next;
}

bool LocalConsole::TakeTerminal() {
  if (!terminal_->TakeOver(screen_)) return false;
  cc_t erase = terminal_->SavedModes().c_cc[VERASE];
  decoder_.SetEraseChar(erase == _POSIX_VDISABLE ? 0 : uint8_t(erase));
  decoder_.Reset();
  char kb_type = 0;
  linux_console_ = ioctl(term_in_, KDGKBTYPE, &kb_type) == 0;
  // Keys are read only in raw mode; typed-ahead input waits in the terminal until then.
  source_.fd = term_in_;
  source_.events = POLLIN;
  ArmEmergency();
  return true;
}

void LocalConsole::ArmEmergency() {
  if (!opt_.emergency || !terminal_ || !terminal_->TakenOver()) return;
  // The restore bytes follow the last drawn row, which a mode change moves.
  char b[sizeof g_em.bytes];
  size_t len = terminal_->RestoreBytes(b, sizeof b);
  if (len == 0) return;
  if (g_em.term_armed && len == g_em.len && std::memcmp(b, g_em.bytes, len) == 0) return;
  g_em.term_armed = 0;  // no half-written record is ever used
  g_em.in_fd = term_in_;
  g_em.out_fd = term_out_;
  g_em.saved = terminal_->SavedModes();
  std::memcpy(g_em.bytes, b, len);
  g_em.len = len;
  g_em.term_armed = 1;
}

void LocalConsole::StdWrite(const char* data, size_t n) {
  switch (phase_) {
    case Phase::kDrawing:
      return;  // the text is in the cells and drawn with them
    case Phase::kWaiting:
    case Phase::kHandedOver:
      if (terminal_) {
        WriteText(term_out_, ConsoleStdText(data, n));
        return;
      }
      break;
    default:
      break;
  }
  if (!opt_.line_on_stdio) WriteText(opt_.out_fd, ConsoleStdText(data, n));
}

void LocalConsole::Flush() {
  if (phase_ == Phase::kDrawing) {
    terminal_->Render(screen_);
    ArmEmergency();
  }
  if (watch_) watch_->Service();
}

void LocalConsole::Service() {
  if (phase_ == Phase::kDrawing) {
    if (TakeContinued()) terminal_->Reapply(screen_);
    if (TakeWindowChanged()) terminal_->Resize(screen_);
    if (!alert_.empty() && alert_until_ == 0) ShowAlert();
    if (alert_until_ && MonoMs() >= alert_until_) {
      alert_.clear();
      alert_until_ = 0;
      terminal_->SetNote(screen_, "");
    }
    terminal_->Render(screen_);
    ArmEmergency();
    // An escape time runs out even when no further byte comes.
    if (decoder_.Pending()) {
      decoder_.Tick(MonoMs(), keys_);
      Deliver();
      if (decoder_.Pending()) MachineWakeBy(MonoMs() + 10);
    }
  }
  if (watch_) watch_->Service();
}

void LocalConsole::OnInput(short revents) {
  uint8_t buf[512];
  ssize_t n = -1;
  if (revents & POLLIN) n = read(term_in_, buf, sizeof buf);
  if (n > 0) {
    size_t from = keys_.size();
    decoder_.Feed(buf, size_t(n), MonoMs(), keys_);
    if (linux_console_ && keys_.size() > from) {
      char arg = TIOCL_GETSHIFTSTATE;
      if (ioctl(term_in_, TIOCLINUX, &arg) == 0)
        ApplyConsoleShiftState(keys_, from, uint8_t(arg));
    }
    Deliver();
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) source_.events = 0;  // gone
}

void LocalConsole::Deliver() {
  for (const KeyEvent& k : keys_) {
    if (k.is_break) {
      RaiseBreak();
    } else {
      BiosPushKey(k.ch, k.scan, k.shift);
    }
  }
  keys_.clear();
}

// A viewer's keys are the local keyboard's.
void LocalConsole::WatchKeys(void* ctx, std::vector<KeyEvent>& keys) {
  auto* self = static_cast<LocalConsole*>(ctx);
  self->keys_.insert(self->keys_.end(), keys.begin(), keys.end());
  self->Deliver();
}

void LocalConsole::Release() {
  source_.events = 0;
  source_.fd = -1;
  if (opt_.emergency) g_em.term_armed = 0;
  if (terminal_ && terminal_->TakenOver()) terminal_->Restore(true);
  terminal_.reset();
  if (owned_fd_ >= 0) close(owned_fd_);
  owned_fd_ = term_in_ = term_out_ = -1;
}

void LocalConsole::HandOver() {
  if (phase_ == Phase::kOff || phase_ == Phase::kShut) return;
  GoTo(Phase::kHandedOver);
}

void LocalConsole::Notice(const std::string& line) {
  notice_ = line;
  if (watch_) watch_->ShowNotice(line);
  // Once the screen is drawn the terminal is the door's; before that it is in its normal
  // mode and the notice is a line of text the cursor stays on, wiped when it goes.
  if (phase_ != Phase::kWaiting) return;
  if (line.empty() && !notice_shown_) return;
  notice_shown_ = !line.empty();
  WriteText(term_out_, "\r" + line + "\x1b[K");
}

void LocalConsole::Alert(const std::string& line) {
  if (!terminal_) return;
  alert_ = line;
  alert_until_ = 0;
  if (phase_ == Phase::kDrawing) ShowAlert();
}

void LocalConsole::ShowAlert() {
  terminal_->SetNote(screen_, alert_);
  alert_until_ = MonoMs() + kAlertMs;
  MachineWakeBy(alert_until_);
}

void LocalConsole::Bell() {
  if (terminal_ && phase_ != Phase::kHandedOver && phase_ != Phase::kShut)
    WriteText(term_out_, "\a");
}

void LocalConsole::TakeBack() {
  if (phase_ != Phase::kHandedOver) return;
  if (watch_) watch_->EndRelay();
  if (!terminal_) {
    GoTo(Phase::kHeadless);
    return;
  }
  GoTo(Phase::kDrawing);  // taking the terminal again draws the whole screen
}

void LocalConsole::SetLineOnStdio(bool on) {
  if (on == opt_.line_on_stdio) return;
  opt_.line_on_stdio = on;
  // Decided again: the terminal found before may be the caller's line.
  if (phase_ == Phase::kHeadless || phase_ == Phase::kWaiting || phase_ == Phase::kDrawing)
    Decide(false);
}

int LocalConsole::TerminalFd(bool input) const {
  if (!IsTerminal()) return -1;
  return input ? term_in_ : term_out_;
}

std::string LocalConsole::ChildTerminalType() const {
  if (IsTerminal() || !watch_) return std::string();
  return watch_->ChildTerminalType();
}

int LocalConsole::ChildTerminalFd(bool input) {
  if (IsTerminal()) return TerminalFd(input);
  if (!watch_ || phase_ == Phase::kShut) return -1;
  return watch_->ChildTerminal();
}

bool LocalConsole::ServeWatch(const std::string& path, bool own_dir, int node,
                              std::string* error) {
  if (phase_ == Phase::kShut) return false;
  if (!watch_) watch_ = std::make_unique<WatchPoint>(screen_, WatchKeys, this);
  if (!watch_->Open(path, own_dir, node, error)) return false;
  // A standing notice given before the watch point opened is its viewers' too.
  if (!notice_.empty()) watch_->ShowNotice(notice_);
  return true;
}

void LocalConsole::ToneStarted() {
  if (watch_) watch_->Bell();
}

// The process's console.
namespace {
std::unique_ptr<LocalConsole> g_console;
bool g_line_on_stdio = false;
std::string g_watch_setting;  // empty: the default place; "off": none

void ToneStarted() {
  if (g_console) g_console->ToneStarted();
}

ConsoleNoticeFn g_event_hook = nullptr;
ConsoleNoticeFn g_problem_hook = nullptr;

// A problem the sysop should hear of, where it does not land on the drawn screen.
void Problem(const std::string& line) {
  if (g_problem_hook) {
    g_problem_hook(line);
    return;
  }
  if (g_console && g_console->IsTerminal() && SameTerminal(2, g_console->TerminalFd(false)))
    return;
  WriteText(2, line + "\n");
}
}  // namespace

void ConsoleInit() {
  if (g_console) return;
  LocalConsole::Options o;
  if (std::string mode = GetSetting("VANTOR_CONSOLE"); !mode.empty()) o.mode = mode;
  o.dump_path = GetSetting("VANTOR_SCREEN_DUMP");
  g_watch_setting = GetSetting("VANTOR_WATCH");
  SetToneStartHook(ToneStarted);
  o.emergency = true;
  g_console = std::make_unique<LocalConsole>(o, Screen());
  g_console->SetLineOnStdio(g_line_on_stdio);
  g_console->Start();
}

void ConsoleStdWrite(const char* data, size_t n) {
  if (g_console) {
    g_console->StdWrite(data, n);
  } else if (!g_line_on_stdio) {
    WriteText(1, ConsoleStdText(data, n));
  }
}

void ConsoleScreenUsed() {
  if (g_console) g_console->ScreenUsed();
}

void ConsoleFlush() {
  if (g_console) g_console->Flush();
}

namespace {
// The watch point asked for, opened at the machine's first rest: binding the socket is no
// part of what the caller's first byte waits for.
struct WatchRequest {
  bool pending = false;
  std::string path;
  bool own_dir = false;
  int node = 0;
};
WatchRequest g_watch_request;
NodeStatus g_last_status;  // kept for a watch point that opens after the reports

void OpenRequestedWatch() {
  WatchRequest r = std::move(g_watch_request);
  g_watch_request = WatchRequest();
  if (!r.pending || !g_console) return;
  std::string error;
  if (!g_console->ServeWatch(r.path, r.own_dir, r.node, &error)) {
    Problem("VANTOR_WATCH: the console is not served at " + error);
    return;
  }
  g_console->Watch()->SetNotice(g_event_hook);
  g_console->Watch()->SetStatus(g_last_status);
}
}  // namespace

void ConsoleServeWatch(const std::string& dos_dir, int node) {
  if (!g_console || g_watch_setting == "off") return;
  std::string path = g_watch_setting;
  bool own_dir = path.empty();
  if (own_dir) {
    DosPath where;
    std::string dir = dos_dir.empty() ? "." : dos_dir;
    if (DosResolvePath(dir, where) != 0 || !where.backend->OnLinux()) {
      Problem("VANTOR_WATCH: the console is not served: no directory " + dos_dir);
      return;
    }
    std::string base = where.linux_path;
    if (base.empty() || base.back() != '/') base += '/';
    path = base + ".vantor/node" + std::to_string(node) + ".sock";
  } else if (path.back() == '/') {
    // A folder for every node's socket (a systemd RuntimeDirectory, one per BBS).
    path += "node" + std::to_string(node) + ".sock";
  }
  if (!g_watch_request.pending) DeferUntilRest(OpenRequestedWatch);
  g_watch_request = WatchRequest{true, path, own_dir, node};
}

void ConsoleSetNoticeHooks(ConsoleNoticeFn event, ConsoleNoticeFn problem) {
  g_event_hook = event;
  g_problem_hook = problem;
  if (WatchPoint* w = g_console ? g_console->Watch() : nullptr) w->SetNotice(event);
}

std::string ConsoleWatchPath() {
  WatchPoint* w = g_console ? g_console->Watch() : nullptr;
  return w && w->Serving() ? w->Path() : std::string();
}

void ConsoleSetNodeStatus(const NodeStatus& s) {
  g_last_status = s;
  if (WatchPoint* w = g_console ? g_console->Watch() : nullptr) w->SetStatus(s);
}

void ConsoleShutdown() {
  g_watch_request = WatchRequest();
  g_last_status = NodeStatus();
  if (!g_console) return;
  g_console->Shutdown();
  g_console.reset();
}

void ConsoleHandOver() {
  if (g_console) g_console->HandOver();
}

void ConsoleTakeBack() {
  if (g_console) g_console->TakeBack();
}

void ConsoleSetLineOnStdio(bool on) {
  g_line_on_stdio = on;
  if (g_console) g_console->SetLineOnStdio(on);
}

void ConsoleSetHandOverNote(const std::string& line) {
  if (g_console) g_console->SetHandOverNote(line);
}

void ConsoleNotice(const std::string& line) {
  if (g_console) g_console->Notice(line);
}

void ConsoleAlert(const std::string& line) {
  if (g_console) g_console->Alert(line);
}

void ConsoleBell() {
  if (g_console) g_console->Bell();
}

bool ConsoleLineOnStdio() { return g_line_on_stdio; }

bool ConsoleIsTerminal() { return g_console && g_console->IsTerminal(); }

int ConsoleTerminalFd(bool input) { return g_console ? g_console->TerminalFd(input) : -1; }

int ConsoleChildTerminalFd(bool input) {
  return g_console ? g_console->ChildTerminalFd(input) : -1;
}

std::string ConsoleChildTerminalType() {
  return g_console ? g_console->ChildTerminalType() : std::string();
}

std::string ConsoleSnapshot() { return ScreenDumpText(Screen()); }

}  // namespace machine

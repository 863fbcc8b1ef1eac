// The local console as an object over given descriptors: which terminal (if any) shows the
// screen, the keyboard source, the standard output channel and the dump. The console.h
// functions drive one of these over the process's standard input and output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/idle.h"
#include "edge/console_terminal.h"
#include "edge/keys.h"
#include "machine/video.h"
#include "edge/watch.h"

namespace machine {

class LocalConsole {
 public:
  struct Options {
    std::string mode = "auto";  // auto, tty, headless
    std::string dump_path;      // empty: no dump
    int in_fd = 0;              // "standard input"
    int out_fd = 1;             // "standard output"
    std::string tty_path = "/dev/tty";
    // The caller's line is standard input/output: the console keeps off them.
    bool line_on_stdio = false;
    // Registers the signal-time restore (the process's console only).
    bool emergency = false;
  };

  LocalConsole(const Options& o, TextScreen& screen);
  ~LocalConsole();
  LocalConsole(const LocalConsole&) = delete;
  LocalConsole& operator=(const LocalConsole&) = delete;

  // Where the console is in its life. Every change of phase goes through GoTo.
  enum class Phase {
    kOff,         // made, not started: nothing decided, not in the idle wait
    kHeadless,    // no terminal: nothing is drawn, no keys are read
    kWaiting,     // a terminal is there; it is taken over when the program first draws
    kDrawing,     // raw mode: the renderer draws, the keys are read
    kHandedOver,  // a child process has the terminal in its normal mode
    kShut,        // terminal restored, dump written; final
  };
  Phase CurrentPhase() const { return phase_; }

  // Joins the idle wait (keyboard source, render hook) and decides on the terminal.
  void Start();
  void StdWrite(const char* data, size_t n);
  void ScreenUsed() {
    if (phase_ == Phase::kWaiting) GoTo(Phase::kDrawing);
  }
  void Flush();
  void Shutdown() { GoTo(Phase::kShut); }
  void HandOver();
  void TakeBack();
  void SetLineOnStdio(bool on);
  bool IsTerminal() const { return terminal_ != nullptr; }
  int TerminalFd(bool input) const;
  // The terminal a child process gets: this one, else the viewers' (see
  // WatchPoint::ChildTerminal), else -1.
  int ChildTerminalFd(bool input);
  // The type of the viewers' terminal a child was given (its TERM), else empty.
  std::string ChildTerminalType() const;
  void SetHandOverNote(const std::string& line) { handover_note_ = line; }
  void Notice(const std::string& line);
  // A line for the sysop on the terminal's last line for kAlertMs once the screen is
  // drawn (kept until then); nothing without a terminal.
  void Alert(const std::string& line);
  static constexpr int kAlertMs = 6000;
  void Bell();

  // The watch point: serves the screen and keyboard at path (see WatchPoint::Open).
  bool ServeWatch(const std::string& path, bool own_dir, int node, std::string* error);
  WatchPoint* Watch() { return watch_.get(); }
  // The speaker's tone started.
  void ToneStarted();

  // The idle hook's work and the keyboard source's, public for the tests.
  void Service();
  void OnInput(short revents);

 private:
  void GoTo(Phase next);
  // Picks the terminal (kWaiting) or none (kHeadless); a failed VANTOR_CONSOLE=tty is
  // reported only the first time.
  void Decide(bool report);
  bool TakeTerminal();
  void Release();
  void Deliver();
  void ArmEmergency();
  void ShowAlert();
  static void WatchKeys(void* ctx, std::vector<KeyEvent>& keys);

  Options opt_;
  TextScreen& screen_;
  Phase phase_ = Phase::kOff;
  int term_in_ = -1, term_out_ = -1;
  int owned_fd_ = -1;
  bool linux_console_ = false;  // the kernel's own console: modifiers asked for per read
  std::string handover_note_;
  bool notice_shown_ = false;
  std::string notice_;  // the standing notice, for a watch point that opens after it
  std::string alert_;
  int64_t alert_until_ = 0;  // 0: not shown yet
  std::unique_ptr<SysopTerminal> terminal_;
  KeyDecoder decoder_;
  std::vector<KeyEvent> keys_;
  PollSource source_;
  std::unique_ptr<WatchPoint> watch_;
};

}  // namespace machine

// The local console as an object over given descriptors: which terminal (if any) shows the
// screen, the keyboard source, the standard output channel and the dump. The console.h
// functions drive one of these over the process's standard input and output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/idle.h"
#include "machine/keys.h"
#include "machine/terminal.h"
#include "machine/video.h"

namespace machine {

class LocalConsole {
 public:
  struct Options {
    std::string mode = "auto";  // auto, tty, headless
    std::string dump_path;      // empty: no dump
    int in_fd = 0;              // "standard input"
    int out_fd = 1;             // "standard output"
    std::string tty_path = "/dev/tty";
    // Registers the signal-time restore (the process's console only).
    bool emergency = false;
  };

  LocalConsole(const Options& o, TextScreen& screen);
  ~LocalConsole();
  LocalConsole(const LocalConsole&) = delete;
  LocalConsole& operator=(const LocalConsole&) = delete;

  // Joins the idle wait (keyboard source, render hook).
  void Start();
  void StdWrite(const char* data, size_t n);
  void ScreenUsed() {
    if (!settled_) Settle();
  }
  void Flush();
  void Shutdown();
  void HandOver();
  void TakeBack();
  void SetLineOnStdio(bool on);
  bool IsTerminal();
  int TerminalFd(bool input);
  void SetHandOverNote(const std::string& line) { handover_note_ = line; }
  void Notice(const std::string& line);
  void Bell();

  // The idle hook's work and the keyboard source's, public for the tests.
  void Service();
  void OnInput(short revents);
  TerminalRenderer* Renderer() { return renderer_.get(); }

 private:
  enum class Kind { kHeadless, kTerminal };
  void Resolve();
  void Settle();  // resolves, then takes the terminal over if it is time
  void Release();
  void Deliver();
  void ArmEmergency();

  Options opt_;
  TextScreen& screen_;
  bool resolved_ = false;
  bool line_on_stdio_ = false;
  bool started_ = false;
  bool shut_ = false;
  bool handed_over_ = false;
  bool settled_ = false;  // taken over, or headless: a screen change needs nothing here
  bool reported_ = false;
  Kind kind_ = Kind::kHeadless;
  int term_in_ = -1, term_out_ = -1;
  int owned_fd_ = -1;
  bool linux_console_ = false;  // the kernel's own console: modifiers asked for per read
  std::string handover_note_;
  bool notice_shown_ = false;
  std::unique_ptr<TerminalRenderer> renderer_;
  KeyDecoder decoder_;
  std::vector<KeyEvent> keys_;
  PollSource source_;
};

}  // namespace machine

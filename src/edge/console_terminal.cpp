// The sysop's terminal: raw mode in and out, its size, and the drawing written to it
// without ever waiting long on a terminal nobody reads.
#include "edge/console_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "edge/write_all.h"

namespace machine {

namespace {
termios RawFrom(const termios& t) {
  termios raw = t;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}
}  // namespace

SysopTerminal::SysopTerminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

SysopTerminal::~SysopTerminal() { Restore(true); }

void SysopTerminal::QuerySize(int& cols, int& rows) const {
  winsize ws{};
  if ((ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 || ioctl(in_fd_, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    // Size unknown: assume room for every mode rather than clip.
    cols = TextScreen::kCols;
    rows = TextScreen::kMaxRows;
  }
}

bool SysopTerminal::TakeOver(TextScreen& s) {
  if (taken_) return true;
  if (tcgetattr(in_fd_, &saved_) != 0) return false;
  termios raw = RawFrom(saved_);
  if (tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  taken_ = true;
  dead_ = false;
  int cols, rows;
  QuerySize(cols, rows);
  renderer_.Start(s, cols, rows);
  Flush();
  return true;
}

void SysopTerminal::Render(TextScreen& s) {
  if (!taken_) return;
  renderer_.Render(s);
  Flush();
}

void SysopTerminal::Resize(TextScreen& s) {
  if (!taken_) return;
  int cols, rows;
  QuerySize(cols, rows);
  renderer_.SetSize(s, cols, rows);
  Flush();
}

void SysopTerminal::Reapply(TextScreen& s) {
  if (!taken_) return;
  termios raw = RawFrom(saved_);
  tcsetattr(in_fd_, TCSANOW, &raw);
  renderer_.ForgetState();
  Resize(s);
}

void SysopTerminal::SetNote(TextScreen& s, const std::string& text) {
  renderer_.SetNote(s, text);
  Flush();
}

void SysopTerminal::Restore(bool below_screen) {
  if (!taken_) return;
  renderer_.Stop(below_screen);
  Flush();
  tcsetattr(in_fd_, TCSANOW, &saved_);
  taken_ = false;
}

void SysopTerminal::Flush() {
  renderer_.TakeOutput(out_);
  // A terminal that takes nothing for a second is read by nobody any more.
  if (!dead_ && !WriteAllWaiting(out_fd_, out_.data(), out_.size(), 1000)) dead_ = true;
  out_.clear();
}

}  // namespace machine

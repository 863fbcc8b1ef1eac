// The sysop's terminal: raw mode in and out, its size, and the drawing written to it
// without ever waiting long on a terminal nobody reads.
#include "edge/console_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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
  size_t off = 0;
  while (!dead_ && off < out_.size()) {
    ssize_t n = write(out_fd_, out_.data() + off, out_.size() - off);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_fd_, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) dead_ = true;  // nobody reads the terminal any more
    } else {
      dead_ = true;
    }
  }
  out_.clear();
}

}  // namespace machine

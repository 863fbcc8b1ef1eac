// The sysop's terminal as the console holds it: its modes saved and raw mode set while the
// screen is drawn on it, its size read from the kernel, and the renderer's drawing written
// to it; everything put back as it was found.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "edge/terminal.h"
#include "machine/video.h"

namespace machine {

class SysopTerminal {
 public:
  // in_fd carries the terminal modes (and the keys, read elsewhere); out_fd takes the
  // drawing. Often the same descriptor. Neither is owned.
  SysopTerminal(int in_fd, int out_fd);
  ~SysopTerminal();
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // Saves the terminal's modes, switches it to raw mode and draws the whole screen. False
  // (nothing changed) when in_fd is not a terminal.
  bool TakeOver(TextScreen& s);
  bool TakenOver() const { return taken_; }

  // Draws what changed since the last drawing here; nothing at all when nothing did.
  void Render(TextScreen& s);
  // Reads the terminal's size again and redraws.
  void Resize(TextScreen& s);
  // Raw mode again (a shell may have reset it while the program was stopped), then redraw.
  void Reapply(TextScreen& s);
  // See TerminalRenderer::SetNote.
  void SetNote(TextScreen& s, const std::string& text);

  // Back to the saved modes: colours reset, cursor shown. With below_screen the cursor is
  // left on the line under the last drawn row (at exit); otherwise where the screen's
  // cursor is (a child process writes from there).
  void Restore(bool below_screen);

  // The bytes Restore(true) writes and the modes it puts back, for the signal-time restore.
  size_t RestoreBytes(char* buf, size_t size) const { return renderer_.RestoreBytes(buf, size); }
  const termios& SavedModes() const { return saved_; }
  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }
  const TerminalRenderer& Renderer() const { return renderer_; }

 private:
  void QuerySize(int& cols, int& rows) const;
  void Flush();

  int in_fd_, out_fd_;
  termios saved_{};
  bool taken_ = false;
  bool dead_ = false;  // the terminal went away; stop writing
  TerminalRenderer renderer_;
  std::string out_;
};

}  // namespace machine

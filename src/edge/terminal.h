// The terminal renderer: draws the text screen on a terminal given by its file
// descriptors (raw mode, code page 437 as UTF-8, PC colours as SGR, redraw by difference)
// and puts the terminal back as it was found.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "machine/video.h"

namespace machine {

class TerminalRenderer {
 public:
  // in_fd carries the terminal modes (and the keys, read elsewhere); out_fd takes the
  // drawing. Often the same descriptor. Neither is owned.
  TerminalRenderer(int in_fd, int out_fd);
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Saves the terminal's modes, switches it to raw mode and draws the whole screen. False
  // (nothing changed) when in_fd is not a terminal.
  bool TakeOver(TextScreen& s);
  bool TakenOver() const { return taken_; }

  // A terminal at the other end of a connection (a watching viewer): its size is given,
  // its modes are the far end's business, and the drawing is collected for TakeOutput
  // instead of written. Its own record of what is shown decides what to draw, so several
  // such renderers and the local one can draw the same screen. Draws the whole screen.
  void AttachRemote(TextScreen& s, int cols, int rows);
  void SetRemoteSize(TextScreen& s, int cols, int rows);
  // Moves the collected drawing to the end of out.
  void TakeOutput(std::string& out);

  // Draws what changed since the last call; nothing at all when nothing did.
  void Render(TextScreen& s);
  // Draws everything again (after a size change, SIGCONT or a child process).
  void Redraw(TextScreen& s);
  // Reads the terminal's size again and redraws.
  void Resize(TextScreen& s);
  // Raw mode again (a shell may have reset it while the program was stopped), then redraw.
  void Reapply(TextScreen& s);

  // A line for the sysop on the terminal's last line (below the screen when the terminal
  // has a line to spare, else over it, the view following the cursor as when clipped);
  // an empty text removes it. Redraws.
  void SetNote(TextScreen& s, const std::string& text);

  // Back to the saved modes: colours reset, cursor shown. With below_screen the cursor is
  // left on the line under the last drawn row (at exit); otherwise where the screen's
  // cursor is (a child process writes from there).
  void Restore(bool below_screen);

  // The bytes Restore(true) writes, for the signal-time restore, and the modes it puts
  // back. Written into buf (no allocation: the console checks them on every pass); returns
  // their length, 0 when they do not fit.
  size_t RestoreBytes(char* buf, size_t size) const;
  const termios& SavedModes() const { return saved_; }
  int InFd() const { return in_fd_; }
  int OutFd() const { return out_fd_; }

  int TermCols() const { return term_cols_; }
  int TermRows() const { return term_rows_; }
  bool Clipped() const { return clipped_; }
  // The first screen row on the terminal's top line: above 0 only when the terminal has
  // fewer lines than the screen, so that the cursor's row stays in sight.
  int ViewTop() const { return view_top_; }
  // Bytes sent so far (the tests measure the difference redraw with it).
  uint64_t BytesWritten() const { return bytes_written_; }

 private:
  void QuerySize();
  void Draw(TextScreen& s, bool full);
  void MoveTo(int x, int y);
  // x, ty on the terminal; the cell is screen row ty + view_top_.
  void PutCell(int x, int ty, Cell c);
  void PutRow(const TextScreen& s, int ty);
  int ViewTopFor(const TextScreen& s) const;
  void SetAttr(uint8_t attr);
  void Flush();

  int in_fd_, out_fd_;
  termios saved_{};
  bool taken_ = false;
  bool remote_ = false;
  std::string collected_;  // remote: drawn bytes not yet taken
  bool dead_ = false;  // the terminal went away; stop writing
  int term_cols_ = 80, term_rows_ = 25;
  bool clipped_ = false;
  std::string note_;
  bool mono_ = false;
  int draw_rows_ = 0, draw_cols_ = 0;
  int view_top_ = 0;
  int last_row_ = 0;  // 1-based last terminal row drawn on (notice included)
  // What the terminal shows now, by screen row (only the rows in view are meaningful).
  Cell shown_[TextScreen::kMaxRows * TextScreen::kCols];
  int shown_rows_ = -1;
  uint16_t shown_mode_ = 0;
  uint64_t seen_changes_ = ~0ull;
  int cur_x_ = -1, cur_y_ = -1;  // the terminal's cursor, -1 when not known
  int attr_ = -1;                // the terminal's SGR state as a PC attribute, -1 unknown
  bool cursor_shown_ = true;
  std::string out_;
  uint64_t bytes_written_ = 0;
};

// The SGR sequence for a PC attribute: 16 colours (bright foregrounds as 90-97), blink as 5,
// and the monochrome adapter's underline, bright and reverse in mode 7.
std::string SgrForAttr(uint8_t attr, bool mono);

}  // namespace machine

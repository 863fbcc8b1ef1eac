// The terminal renderer: the text screen drawn as the bytes a terminal of a given size
// takes (code page 437 as UTF-8, PC colours as SGR, redraw by difference). Its owner sends
// the bytes: the console to the sysop's terminal (whose modes are the console's), the watch
// point to a viewer.
#pragma once

#include <cstdint>
#include <string>

#include "machine/video.h"

namespace machine {

class TerminalRenderer {
 public:
  TerminalRenderer() = default;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Starts drawing for a terminal of cols x rows: what it showed is pushed into its
  // scroll-back and the whole screen is drawn.
  void Start(TextScreen& s, int cols, int rows);
  // The terminal has another size (or its size was read again): everything is redrawn.
  void SetSize(TextScreen& s, int cols, int rows);
  // The terminal's cursor and colours are no longer known (a shell may have used it while
  // the program was stopped); the next drawing sets them again.
  void ForgetState();

  // Draws what changed since this renderer last drew; nothing at all when nothing did.
  void Render(TextScreen& s);
  // Draws everything again (its owner drew something over it, a viewer's notice).
  void Redraw(TextScreen& s);

  // A line for the sysop on the terminal's last line (below the screen when the terminal
  // has a line to spare, else over it, the view following the cursor as when clipped);
  // an empty text removes it. Redraws.
  void SetNote(TextScreen& s, const std::string& text);

  // Ends the drawing: colours reset, cursor shown. With below_screen the cursor is left on
  // the line under the last drawn row (at exit); otherwise where the screen's cursor is (a
  // child process writes from there).
  void Stop(bool below_screen);
  // The bytes Stop(true) adds, for the signal-time restore. Written into buf (no
  // allocation: the console checks them on every pass); returns their length, 0 when they
  // do not fit.
  size_t RestoreBytes(char* buf, size_t size) const;

  // Moves the drawing not yet taken to the end of out; its owner sends it on.
  void TakeOutput(std::string& out);

  int TermCols() const { return term_cols_; }
  int TermRows() const { return term_rows_; }
  bool Clipped() const { return clipped_; }
  // The first screen row on the terminal's top line: above 0 only when the terminal has
  // fewer lines than the screen, so that the cursor's row stays in sight.
  int ViewTop() const { return view_top_; }

 private:
  // Whether there is anything to draw; sets full when everything must be (a new mode, the
  // view moved).
  bool Prepare(const TextScreen& s, bool& full);
  // Which part of the screen the terminal shows, and whether a line goes to the note.
  void Layout(int rows);
  void Draw(TextScreen& s, bool full);
  void DrawAll(const TextScreen& s);
  void DrawNoteLine(int rows);
  void DrawChangedRows(const TextScreen& s);
  void DrawRowChanges(const TextScreen& s, int ty);
  void PlaceCursor(const TextScreen& s);
  void HideCursor();
  void MoveTo(int x, int y);
  // x, ty on the terminal; the cell is screen row ty + view_top_.
  void PutCell(int x, int ty, Cell c);
  void PutRow(const TextScreen& s, int ty);
  int ViewTopFor(const TextScreen& s) const;
  void SetAttr(uint8_t attr);

  bool started_ = false;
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
  // The screen's change counts as this renderer last drew them: its own, so that every
  // renderer of the same screen draws at its own pace.
  uint64_t seen_changes_ = ~0ull;
  uint64_t seen_rows_[TextScreen::kMaxRows] = {};
  int cur_x_ = -1, cur_y_ = -1;  // the terminal's cursor, -1 when not known
  int attr_ = -1;                // the terminal's SGR state as a PC attribute, -1 unknown
  bool cursor_shown_ = true;
  bool hidden_for_drawing_ = false;  // this drawing has hidden the cursor already
  std::string out_;
};

// The SGR sequence for a PC attribute: 16 colours (bright foregrounds as 90-97), blink as 5,
// and the monochrome adapter's underline, bright and reverse in mode 7.
std::string SgrForAttr(uint8_t attr, bool mono);

}  // namespace machine

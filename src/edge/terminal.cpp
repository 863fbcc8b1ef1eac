// Terminal renderer. The terminal's cursor and SGR state are tracked so that a change of
// one cell costs a cursor move, perhaps an attribute and the glyph.
#include "edge/terminal.h"

#include <algorithm>
#include <cstdio>

#include "edge/terminal_cp437.h"

namespace machine {

namespace {
// ANSI colour numbers of PC colours 0-7.
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// A gap of unchanged cells up to this long is rewritten rather than jumped over: the
// cells cost less than a cursor move.
constexpr int kMaxRewriteGap = 4;
}  // namespace

std::string SgrForAttr(uint8_t attr, bool mono) {
  char buf[32];
  const char* blink = (attr & 0x80) ? "5;" : "";
  if (mono) {
    int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    bool bright = attr & 0x08;
    if (bg == 7 && fg == 0) {
      snprintf(buf, sizeof buf, "\x1b[0;%s30;47m", blink);  // reverse video
    } else if (fg == 0) {
      snprintf(buf, sizeof buf, "\x1b[0;%s30;40m", blink);  // not shown
    } else {
      snprintf(buf, sizeof buf, "\x1b[0;%s%s%d;40m", blink, fg == 1 ? "4;" : "",
               bright ? 97 : 37);
    }
    return buf;
  }
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  int fgs = fg < 8 ? 30 + kAnsiColor[fg] : 90 + kAnsiColor[fg - 8];
  snprintf(buf, sizeof buf, "\x1b[0;%s%d;%dm", blink, fgs, 40 + kAnsiColor[bg]);
  return buf;
}

void TerminalRenderer::Start(TextScreen& s, int cols, int rows) {
  started_ = true;
  term_cols_ = cols;
  term_rows_ = rows;
  // Push what the terminal showed into its scroll-back instead of drawing over it.
  MoveTo(0, term_rows_ - 1);
  out_.append(size_t(term_rows_), '\n');
  ForgetState();
  Draw(s, true);
}

void TerminalRenderer::SetSize(TextScreen& s, int cols, int rows) {
  if (!started_) return;
  term_cols_ = cols;
  term_rows_ = rows;
  Draw(s, true);
}

void TerminalRenderer::ForgetState() {
  cur_x_ = cur_y_ = -1;
  attr_ = -1;
  cursor_shown_ = true;
}

void TerminalRenderer::TakeOutput(std::string& out) {
  out += out_;
  out_.clear();
}

void TerminalRenderer::Render(TextScreen& s) {
  if (started_) Draw(s, false);
}

void TerminalRenderer::Redraw(TextScreen& s) {
  if (started_) Draw(s, true);
}

void TerminalRenderer::SetNote(TextScreen& s, const std::string& text) {
  if (text == note_) return;
  note_ = text;
  if (started_) Draw(s, true);
}

void TerminalRenderer::MoveTo(int x, int y) {
  char buf[32];
  snprintf(buf, sizeof buf, "\x1b[%d;%dH", y + 1, x + 1);
  out_ += buf;
  cur_x_ = x;
  cur_y_ = y;
}

void TerminalRenderer::SetAttr(uint8_t attr) {
  out_ += SgrForAttr(attr, mono_);
  attr_ = attr;
}

void TerminalRenderer::PutCell(int x, int ty, Cell c) {
  if (cur_y_ != ty || cur_x_ != x) MoveTo(x, ty);
  if (attr_ != c.attr) SetAttr(c.attr);
  AppendCp437(out_, c.ch);
  shown_[(ty + view_top_) * TextScreen::kCols + x] = c;
  cur_x_ = x + 1;
  // In the last column the terminal holds a pending wrap: where it is is not certain.
  if (cur_x_ >= term_cols_) cur_x_ = -1;
}

// The drawn part of a row, the cursor at its start: the same bytes as a PutCell for each
// cell, gathered a run at a time (an attribute change ends a run).
void TerminalRenderer::PutRow(const TextScreen& s, int ty) {
  if (draw_cols_ <= 0) return;
  const int y = ty + view_top_;
  const Cell* cells = s.Row(y);
  const Utf8Glyph* glyphs = Cp437Utf8Table();
  char run[TextScreen::kCols * 3 + 2];  // a glyph is copied whole (3 bytes), counted by its length
  size_t n = 0;
  for (int x = 0; x < draw_cols_; ++x) {
    const Cell c = cells[x];
    if (attr_ != c.attr) {
      out_.append(run, n);
      n = 0;
      SetAttr(c.attr);
    }
    const Utf8Glyph& g = glyphs[c.ch];
    run[n] = g.bytes[0];
    run[n + 1] = g.bytes[1];
    run[n + 2] = g.bytes[2];
    n += g.len;
  }
  out_.append(run, n);
  std::copy(cells, cells + draw_cols_, &shown_[y * TextScreen::kCols]);
  cur_x_ = draw_cols_ >= term_cols_ ? -1 : draw_cols_;
}

int TerminalRenderer::ViewTopFor(const TextScreen& s) const {
  int rows = s.Rows();
  if (draw_rows_ <= 0 || draw_rows_ >= rows) return 0;
  int top = view_top_, cy = s.CursorY();
  if (cy < top) top = cy;
  if (cy >= top + draw_rows_) top = cy - draw_rows_ + 1;
  return std::clamp(top, 0, rows - draw_rows_);
}

void TerminalRenderer::Draw(TextScreen& s, bool full) {
  if (!Prepare(s, full)) return;
  hidden_for_drawing_ = false;
  if (full) {
    DrawAll(s);
  } else {
    DrawChangedRows(s);
  }
  std::copy_n(s.RowChangeCounts(), TextScreen::kMaxRows, seen_rows_);
  PlaceCursor(s);
}

bool TerminalRenderer::Prepare(const TextScreen& s, bool& full) {
  const int rows = s.Rows();
  if (rows != shown_rows_ || s.Mode() != shown_mode_) full = true;
  if (!full && s.ChangeCount() == seen_changes_) return false;
  seen_changes_ = s.ChangeCount();
  bool mono = (s.Mode() & 0xFF) == kModeMono;
  if (mono != mono_) full = true;
  mono_ = mono;
  if (full) Layout(rows);
  // On a terminal shorter than the screen the view follows the cursor's row.
  int top = ViewTopFor(s);
  if (top != view_top_) {
    view_top_ = top;
    full = true;
  }
  return true;
}

void TerminalRenderer::Layout(int rows) {
  clipped_ = term_cols_ < TextScreen::kCols || term_rows_ < rows;
  // A note needs the last line; on a terminal with none to spare it is taken from the screen.
  bool last_line_taken = clipped_ || (!note_.empty() && term_rows_ <= rows);
  draw_cols_ = std::min(TextScreen::kCols, term_cols_);
  draw_rows_ = std::max(0, last_line_taken ? std::min(rows, term_rows_ - 1) : rows);
  if (rows != shown_rows_) view_top_ = 0;
}

void TerminalRenderer::HideCursor() {
  if (hidden_for_drawing_) return;
  hidden_for_drawing_ = true;
  if (cursor_shown_) out_ += "\x1b[?25l";
  cursor_shown_ = false;
}

void TerminalRenderer::DrawAll(const TextScreen& s) {
  HideCursor();
  // Everything off the drawn cells (a wider or taller terminal, a mode with fewer rows)
  // is emptied with the rest.
  MoveTo(0, 0);
  out_ += "\x1b[0m\x1b[2J";
  attr_ = -1;
  for (int ty = 0; ty < draw_rows_; ++ty) {
    MoveTo(0, ty);
    PutRow(s, ty);
  }
  DrawNoteLine(s.Rows());
  shown_rows_ = s.Rows();
  shown_mode_ = s.Mode();
}

// The note, or what a clipped terminal misses, on the last line.
void TerminalRenderer::DrawNoteLine(int rows) {
  if (!clipped_ && note_.empty()) {
    last_row_ = draw_rows_;
    return;
  }
  char note[128];
  int n = note_.empty()
              ? snprintf(note, sizeof note,
                         "terminal is %dx%d, the screen needs %dx%d: clipped, rows %d-%d shown",
                         term_cols_, term_rows_, TextScreen::kCols, rows, view_top_ + 1,
                         view_top_ + draw_rows_)
              : snprintf(note, sizeof note, "%s", note_.c_str());
  // Short of the last column, so the line never wraps.
  n = std::max(0, std::min({n, term_cols_ - 1, int(sizeof note) - 1}));
  MoveTo(0, term_rows_ - 1);
  out_ += "\x1b[0;7m";
  out_.append(note, size_t(n));
  out_ += "\x1b[0m";
  cur_x_ += n;
  attr_ = -1;
  last_row_ = term_rows_;
}

// Only the rows whose change counter moved since this renderer last drew are compared.
void TerminalRenderer::DrawChangedRows(const TextScreen& s) {
  for (int ty = 0; ty < draw_rows_; ++ty)
    if (s.RowChanges(ty + view_top_) != seen_rows_[ty + view_top_]) DrawRowChanges(s, ty);
}

void TerminalRenderer::DrawRowChanges(const TextScreen& s, int ty) {
  const int y = ty + view_top_;
  const Cell* cells = s.Row(y);
  const Cell* shown = &shown_[y * TextScreen::kCols];
  for (int x = 0; x < draw_cols_; ++x) {
    if (cells[x] == shown[x]) continue;
    HideCursor();
    if (cur_y_ == ty && cur_x_ >= 0 && cur_x_ < x && x - cur_x_ <= kMaxRewriteGap)
      for (int gx = cur_x_; gx < x; ++gx) PutCell(gx, ty, shown[gx]);
    PutCell(x, ty, cells[x]);
  }
}

void TerminalRenderer::PlaceCursor(const TextScreen& s) {
  int cx = s.CursorX(), cy = s.CursorY() - view_top_;
  bool want = !s.CursorHidden() && cx < draw_cols_ && cy >= 0 && cy < draw_rows_;
  if (want) {
    if (cur_x_ != cx || cur_y_ != cy) MoveTo(cx, cy);
    if (!cursor_shown_) out_ += "\x1b[?25h";
    cursor_shown_ = true;
  } else if (cursor_shown_) {
    out_ += "\x1b[?25l";
    cursor_shown_ = false;
  }
}

size_t TerminalRenderer::RestoreBytes(char* buf, size_t size) const {
  int n = snprintf(buf, size, "\x1b[0m\x1b[%d;1H\r\n\x1b[?25h", std::max(last_row_, 1));
  return n > 0 && size_t(n) < size ? size_t(n) : 0;
}

void TerminalRenderer::Stop(bool below_screen) {
  if (!started_) return;
  if (below_screen) {
    char buf[48];
    out_.append(buf, RestoreBytes(buf, sizeof buf));
  } else {
    out_ += "\x1b[0m\x1b[?25h";
  }
  started_ = false;
  ForgetState();
}

}  // namespace machine

// The text screen of the emulated video adapter: one flat array of {character, attribute}
// cells, 80 columns by 25, 43 or 50 rows, with cursor, cursor shape, video mode and a
// change counter per row for the renderers; and the video BIOS (interrupt 10h) over it.
#pragma once

#include <cstdint>

#include "machine/memory.h"

namespace machine {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
};

// Video modes as the run time reports them; the 8x8-font mode is colour text plus 0x100.
constexpr uint16_t kModeColor80 = 3;
constexpr uint16_t kModeMono = 7;
constexpr uint16_t kModeFont8x8 = 0x100;

// Scan lines of a VGA text mode and the character heights of the ROM fonts; rows are
// lines / height (8x8 gives 50 rows at 400 lines, 43 at 350).
constexpr int kVgaScanLines = 400;
constexpr int kFontNormal = 16;
constexpr int kFont8x8 = 8;

class TextScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kMaxRows = 50;

  int Rows() const { return rows_; }
  // Cells by 0-based column and row; reads outside give a blank, writes outside are dropped.
  Cell Get(int x, int y) const;
  // The kCols cells of row y (0 <= y < Rows()), for whole-row readers.
  const Cell* Row(int y) const { return &cells_[y * kCols]; }
  void Put(int x, int y, Cell c) {  // inline: the local screen takes most characters here
    if (x < 0 || x >= kCols || y < 0 || y >= rows_) return;
    Cell& d = cells_[y * kCols + x];
    if (d == c) return;
    d = c;
    Touch(y);
  }
  // Scrolls the rectangle [x1..x2] x [y1..y2] up by n lines (0 = clear), filling with attr.
  void ScrollUp(int x1, int y1, int x2, int y2, int n, uint8_t attr);
  void ScrollDown(int x1, int y1, int x2, int y2, int n, uint8_t attr);
  // Blanks [x1..x2] of row y in attr (clipped to the screen).
  void Blank(int y, int x1, int x2, uint8_t attr);
  // Writes up to n characters in attr from (x, y) along the row, stopping at its end;
  // returns how many were written (0 outside the screen).
  int PutRun(int x, int y, const uint8_t* chars, int n, uint8_t attr);

  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  void SetCursor(int x, int y) {
    if (x < 0) x = 0;
    if (x >= kCols) x = kCols - 1;
    if (y < 0) y = 0;
    if (y >= rows_) y = rows_ - 1;
    if (x != cursor_x_ || y != cursor_y_) ++changes_;
    cursor_x_ = x;
    cursor_y_ = y;
    PokeB(kBdaCursorPos, uint8_t(x));
    PokeB(kBdaCursorPos + 1, uint8_t(y));
  }
  uint8_t CursorStart() const { return cursor_start_; }
  uint8_t CursorEnd() const { return cursor_end_; }
  void SetCursorShape(uint8_t start, uint8_t end);
  bool CursorHidden() const { return (cursor_start_ & 0x20) != 0; }

  uint16_t Mode() const { return mode_; }
  // Sets a mode, clearing the screen: 3 colour 80x25, 7 mono 80x25, 3|0x100 colour 80x50.
  void SetMode(uint16_t mode);
  // The same with the number of rows given (the 8x8 font on 350 lines gives 43).
  void SetMode(uint16_t mode, int rows);
  // Character height in scan lines of the font in use.
  int FontHeight() const { return font_height_; }
  void SetFontHeight(int h) { font_height_ = h; }

  // A counter for each row, bumped whenever its cells may have changed (a write, a scroll,
  // a clear, a mode set). Nothing here is ever reset: each renderer keeps the counters it
  // last drew and draws the rows whose counter moved, at its own pace, so no renderer
  // takes another's changes. 0 <= y < kMaxRows.
  uint64_t RowChanges(int y) const { return row_changes_[y]; }
  const uint64_t* RowChangeCounts() const { return row_changes_; }
  // Every row counts as changed.
  void TouchAll();
  // Counts every change, the cursor's and its shape's included: a renderer that saw this
  // count has nothing to draw.
  uint64_t ChangeCount() const { return changes_; }

 private:
  void Touch(int y) {
    ++row_changes_[y];
    ++changes_;
  }
  bool ClipRect(int& x1, int& y1, int& x2, int& y2, int& n) const;
  void CopySpan(int y, int x1, int x2, const Cell* src, uint8_t attr);
  // Whole-width rows: [y1..y2] counted as changed; n rows from y blanked in attr.
  void TouchRows(int y1, int y2);
  void BlankRows(int y, int n, uint8_t attr);
  Cell cells_[kMaxRows * kCols];
  uint64_t row_changes_[kMaxRows] = {};
  uint64_t changes_ = 0;
  int rows_ = 25;
  int cursor_x_ = 0, cursor_y_ = 0;
  uint8_t cursor_start_ = 6, cursor_end_ = 7;
  uint16_t mode_ = kModeColor80;
  int font_height_ = kFontNormal;
};

TextScreen& Screen();

constexpr uint8_t kIntVideo = 0x10;
void VideoInit();

}  // namespace machine

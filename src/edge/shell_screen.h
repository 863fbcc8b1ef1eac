// The screen of a child's terminal as the viewers' terminals show it, kept from the
// child's output so that a viewer who joins while the child runs is drawn its current
// screen at once. A VT100/xterm subset: UTF-8 text with auto-wrap, the cursor and
// erase sequences, insert and delete, scroll regions, colours and attributes (16, 256 and
// direct colours), the alternate screen; everything else is read and left out. Each
// character takes one cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class ShellScreen {
 public:
  ShellScreen(int cols, int rows);
  // The terminal's window changed: what fits stays where it was.
  void Resize(int cols, int rows);
  // The child's output, in any pieces.
  void Feed(const char* data, size_t n);
  // Draws the screen on a terminal of cols x rows (what does not fit is left out): a
  // clear, every row that holds something, the colours and cursor the child left.
  std::string Render(int cols, int rows) const;

  // The characters of a row (trailing blanks kept), for tests.
  std::string RowText(int row) const;
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }

 private:
  struct Pen {
    int32_t fg = -1, bg = -1;  // -1 default, 0-255 a palette index, 1 << 24 | RGB direct
    uint8_t flags = 0;         // kBold ... kStrike
    bool operator==(const Pen&) const = default;
  };
  struct Cell {
    char32_t ch = ' ';
    Pen pen;
    bool operator==(const Cell&) const = default;
  };
  enum class State { kGround, kEsc, kCsi, kOsc, kOscEsc, kCharset };

  Cell Blank() const;  // an erased cell: the pen's background, nothing else
  Cell& At(int row, int col) { return cells_[size_t(row) * size_t(cols_) + size_t(col)]; }
  const Cell& At(int row, int col) const { return cells_[size_t(row) * size_t(cols_) + size_t(col)]; }
  void Put(char32_t ch);
  void LineFeed();
  void ReverseIndex();
  void ScrollUp(int top, int bottom, int n);
  void ScrollDown(int top, int bottom, int n);
  void EraseCells(int row, int from, int to);
  void Csi(uint8_t final_byte);
  void Sgr();
  void SetMode(bool on);
  int Param(size_t i, int fallback) const;
  void Clamp();

  int cols_, rows_;
  std::vector<Cell> cells_, saved_main_;
  bool alt_ = false;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;
  bool autowrap_ = true;
  bool cursor_visible_ = true;
  int top_ = 0, bottom_;  // the scroll region, inclusive
  Pen pen_;
  struct Saved {
    int row = 0, col = 0;
    Pen pen;
  } saved_;
  State state_ = State::kGround;
  std::vector<int> params_;
  bool private_ = false;   // '?' before the parameters
  bool other_ = false;     // another marker or an intermediate byte: not acted on
  int utf8_need_ = 0;
  char32_t utf8_cp_ = 0;
};

}  // namespace machine

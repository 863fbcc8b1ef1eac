// A viewer's own screen: what a door sends is interpreted by a terminal emulator
// (libvterm) into cells, and only those cells are drawn on the viewer's terminal, by
// difference, with this program's own sequences. Nothing a door sends reaches the terminal
// as it came: no title, clipboard, mode or scrollback sequence, no control character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pcehost {

class ViewerScreen {
 public:
  ViewerScreen(int cols, int rows, bool bell);
  ~ViewerScreen();
  ViewerScreen(const ViewerScreen&) = delete;
  ViewerScreen& operator=(const ViewerScreen&) = delete;

  // The viewer's terminal changed size: the next Draw draws everything.
  void Resize(int cols, int rows);
  // Takes what the door sent.
  void Feed(const char* data, size_t n);
  // What the emulator answers to the door's queries (a cursor position, a device's
  // attributes), as a terminal answers with keys.
  std::string TakeAnswers();
  // The bytes that bring the terminal to the cells as they stand (everything the first
  // time and after a resize), the cursor placed and shown as the door has it, and a bell
  // for the tones rung meanwhile when bells are wanted.
  std::string Draw();

 private:
  struct Cell {
    uint32_t ch[6] = {};
    int width = 1;
    uint32_t attrs = 0;
    uint32_t fg = 0xFF000000u, bg = 0xFF000000u;  // the terminal's own colours
    bool operator==(const Cell&) const = default;
  };
  Cell CellAt(int row, int col) const;
  static void Sgr(const Cell& c, std::string& out);
  friend struct ViewerScreenEvents;  // the emulator's callbacks

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int cols_, rows_;
  bool bell_;
  std::vector<Cell> shown_;
  bool full_ = true;
  bool pen_known_ = false;
  Cell pen_;
  bool cursor_visible_ = true;
  int cursor_row_ = -1, cursor_col_ = -1;  // as last drawn; -1: not yet
  bool cursor_shown_ = false;
  int bells_ = 0;
  int scrolled_ = 0;  // lines that went off the top since the last Draw
  std::string answers_;
};

}  // namespace pcehost

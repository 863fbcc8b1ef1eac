// The viewer's screen: libvterm's cells drawn by difference.
#include "viewer_screen.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>

#include "edge/utf8.h"

namespace pcehost {

namespace {
constexpr uint32_t kBold = 1, kUnderline = 2, kItalic = 4, kBlink = 8, kReverse = 16,
                   kStrike = 32;
constexpr uint32_t kDefault = 0xFF000000u, kIndexed = 0x01000000u, kRgb = 0x02000000u;

uint32_t ColorCode(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return kDefault;
  if (VTERM_COLOR_IS_INDEXED(&c)) return kIndexed | c.indexed.idx;
  return kRgb | (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue;
}

void AppendColor(uint32_t code, bool fg, std::string& out) {
  char buf[24];
  if (code == kDefault) {
    std::snprintf(buf, sizeof buf, ";%d", fg ? 39 : 49);
  } else if ((code & 0xFF000000u) == kIndexed) {
    int i = int(code & 0xFF);
    if (i < 8) std::snprintf(buf, sizeof buf, ";%d", (fg ? 30 : 40) + i);
    else if (i < 16) std::snprintf(buf, sizeof buf, ";%d", (fg ? 90 : 100) + i - 8);
    else std::snprintf(buf, sizeof buf, ";%d;5;%d", fg ? 38 : 48, i);
  } else {
    std::snprintf(buf, sizeof buf, ";%d;2;%u;%u;%u", fg ? 38 : 48, (code >> 16) & 0xFF,
                  (code >> 8) & 0xFF, code & 0xFF);
  }
  out += buf;
}

void AppendCellChar(uint32_t cp, std::string& out) {
  // What a cell holds is printable by construction; anything else is drawn as a blank.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
    cp = ' ';
  machine::AppendUtf8(out, char32_t(cp));
}
}  // namespace

struct ViewerScreenEvents {
  static int TermProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<ViewerScreen*>(user)->cursor_visible_ = val->boolean;
    return 1;  // titles, mouse modes and the rest are taken and go nowhere
  }
  static int Bell(void* user) {
    ++static_cast<ViewerScreen*>(user)->bells_;
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<ViewerScreen*>(user)->scrolled_;
    return 1;
  }
  static void Output(const char* s, size_t len, void* user) {
    auto* self = static_cast<ViewerScreen*>(user);
    if (self->answers_.size() < 4096) self->answers_.append(s, len);
  }
};

namespace {
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, nullptr, ViewerScreenEvents::TermProp, ViewerScreenEvents::Bell,
    nullptr, ViewerScreenEvents::PushLine, nullptr};
}  // namespace

ViewerScreen::ViewerScreen(int cols, int rows, bool bell) : cols_(cols), rows_(rows), bell_(bell) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, ViewerScreenEvents::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  shown_.assign(size_t(cols) * size_t(rows), Cell());
}

ViewerScreen::~ViewerScreen() { vterm_free(vt_); }

void ViewerScreen::Resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
  shown_.assign(size_t(cols) * size_t(rows), Cell());
  full_ = true;
}

void ViewerScreen::Feed(const char* data, size_t n) { vterm_input_write(vt_, data, n); }

std::string ViewerScreen::TakeAnswers() {
  std::string a;
  a.swap(answers_);
  return a;
}

ViewerScreen::Cell ViewerScreen::CellAt(int row, int col) const {
  VTermScreenCell vc;
  Cell c;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &vc)) return c;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && i < 6 && vc.chars[i]; ++i) c.ch[i] = vc.chars[i];
  c.width = vc.width;
  c.attrs = (vc.attrs.bold ? kBold : 0) | (vc.attrs.underline ? kUnderline : 0) |
            (vc.attrs.italic ? kItalic : 0) | (vc.attrs.blink ? kBlink : 0) |
            (vc.attrs.reverse ? kReverse : 0) | (vc.attrs.strike ? kStrike : 0);
  c.fg = ColorCode(vc.fg, true);
  c.bg = ColorCode(vc.bg, false);
  return c;
}

void ViewerScreen::Sgr(const Cell& c, std::string& out) {
  out += "\x1b[0";
  if (c.attrs & kBold) out += ";1";
  if (c.attrs & kItalic) out += ";3";
  if (c.attrs & kUnderline) out += ";4";
  if (c.attrs & kBlink) out += ";5";
  if (c.attrs & kReverse) out += ";7";
  if (c.attrs & kStrike) out += ";9";
  if (c.fg != kDefault) AppendColor(c.fg, true, out);
  if (c.bg != kDefault) AppendColor(c.bg, false, out);
  out += 'm';
}

std::string ViewerScreen::Draw() {
  std::string out;
  if (full_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    pen_known_ = false;
    // A cleared terminal shows blanks in default colours: only the other cells are drawn.
    std::fill(shown_.begin(), shown_.end(), Cell());
    cursor_row_ = -1;
    cursor_shown_ = !cursor_visible_;
  }
  full_ = false;
  int cy = -1, cx = -1;
  bool hidden = false;
  char buf[32];
  // A screen that scrolled scrolls here too, so the lines it lost go to this terminal's
  // history as they would have on the door's own terminal.
  int scrolls = std::min(scrolled_, rows_);
  scrolled_ = 0;
  if (scrolls > 0) {
    std::snprintf(buf, sizeof buf, "\x1b[?25l\x1b[0m\x1b[%d;1H", rows_);
    out += buf;
    out.append(size_t(scrolls), '\n');
    hidden = true;
    pen_known_ = false;
    shown_.erase(shown_.begin(), shown_.begin() + long(scrolls) * cols_);
    shown_.resize(size_t(cols_) * size_t(rows_), Cell());
  }
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < cols_; ++x) {
      Cell c = CellAt(y, x);
      Cell& was = shown_[size_t(y) * size_t(cols_) + size_t(x)];
      if (c == was) continue;
      was = c;
      // The right half of a wide character is drawn with its left half.
      if (c.ch[0] == uint32_t(-1)) continue;
      if (!hidden) {
        out += "\x1b[?25l";  // no cursor running over the screen as it is drawn
        hidden = true;
      }
      if (cy != y || cx != x) {
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y + 1, x + 1);
        out += buf;
      }
      if (!pen_known_ || !(c.attrs == pen_.attrs && c.fg == pen_.fg && c.bg == pen_.bg)) {
        Sgr(c, out);
        pen_ = c;
        pen_known_ = true;
      }
      if (c.ch[0] == 0) {
        out += ' ';
      } else {
        for (int i = 0; i < 6 && c.ch[i]; ++i) AppendCellChar(c.ch[i], out);
      }
      cy = y;
      cx = x + (c.width > 1 ? c.width : 1);
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  if (hidden || pos.row != cursor_row_ || pos.col != cursor_col_) {
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", pos.row + 1, pos.col + 1);
    out += buf;
    cursor_row_ = pos.row;
    cursor_col_ = pos.col;
  }
  if (hidden || cursor_visible_ != cursor_shown_) {
    out += cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = cursor_visible_;
  }
  if (bells_ && bell_) out += '\a';
  bells_ = 0;
  return out;
}

}  // namespace pcehost

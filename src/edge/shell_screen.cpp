// The child's terminal screen as a grid of cells, and its drawing for a new viewer.
#include "edge/shell_screen.h"
#include "edge/utf8.h"

#include <algorithm>

namespace machine {

namespace {
constexpr uint8_t kBold = 1, kDim = 2, kItalic = 4, kUnderline = 8, kBlink = 16,
                  kReverse = 32, kHidden = 64, kStrike = 128;
constexpr int32_t kDirect = 1 << 24;
constexpr size_t kMaxParams = 16;


void AppendColour(std::string& out, int32_t c, bool bg) {
  if (c < 0) return;
  if (c & kDirect) {
    out += bg ? ";48;2;" : ";38;2;";
    out += std::to_string((c >> 16) & 255) + ";" + std::to_string((c >> 8) & 255) + ";" +
           std::to_string(c & 255);
  } else if (c < 8) {
    out += ";" + std::to_string((bg ? 40 : 30) + c);
  } else if (c < 16) {
    out += ";" + std::to_string((bg ? 100 : 90) + c - 8);
  } else {
    out += (bg ? ";48;5;" : ";38;5;") + std::to_string(c);
  }
}
}  // namespace

ShellScreen::ShellScreen(int cols, int rows)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)), bottom_(rows_ - 1) {
  cells_.assign(size_t(cols_) * size_t(rows_), Cell{});
}

ShellScreen::Cell ShellScreen::Blank() const {
  Cell c;
  c.pen.bg = pen_.bg;
  return c;
}

void ShellScreen::Resize(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  auto remap = [&](const std::vector<Cell>& from) {
    std::vector<Cell> to(size_t(cols) * size_t(rows), Cell{});
    // A shorter window keeps the bottom rows, where the cursor and the latest lines are.
    int skip = std::max(0, std::min(row_ + 1, rows_) - rows);
    for (int r = 0; r < rows && r + skip < rows_; ++r)
      for (int c = 0; c < cols && c < cols_; ++c)
        to[size_t(r) * size_t(cols) + size_t(c)] = from[size_t(r + skip) * size_t(cols_) + size_t(c)];
    return std::make_pair(to, skip);
  };
  auto [cells, skip] = remap(cells_);
  if (!saved_main_.empty()) saved_main_ = remap(saved_main_).first;
  cells_ = std::move(cells);
  cols_ = cols;
  rows_ = rows;
  row_ -= skip;
  top_ = 0;
  bottom_ = rows_ - 1;
  Clamp();
}

void ShellScreen::Clamp() {
  row_ = std::clamp(row_, 0, rows_ - 1);
  col_ = std::clamp(col_, 0, cols_ - 1);
}

int ShellScreen::Param(size_t i, int fallback) const {
  return i < params_.size() && params_[i] > 0 ? params_[i] : fallback;
}

void ShellScreen::Feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(data[i]);
    switch (state_) {
      case State::kGround:
        break;
      case State::kEsc:
        state_ = State::kGround;
        switch (b) {
          case '[':
            state_ = State::kCsi;
            params_.clear();
            private_ = other_ = false;
            continue;
          case ']': state_ = State::kOsc; continue;
          case '(': case ')': case '*': case '+': state_ = State::kCharset; continue;
          case '7': saved_ = {row_, col_, pen_}; continue;
          case '8':
            row_ = saved_.row, col_ = saved_.col, pen_ = saved_.pen;
            wrap_pending_ = false;
            Clamp();
            continue;
          case 'D': LineFeed(); continue;
          case 'E': col_ = 0; LineFeed(); continue;
          case 'M': ReverseIndex(); continue;
          case 'c': *this = ShellScreen(cols_, rows_); continue;
          default: continue;  // keypad modes and the rest: nothing on the screen
        }
        continue;
      case State::kCsi:
        if (b >= '0' && b <= '9') {
          if (params_.empty()) params_.push_back(0);
          int& p = params_.back();
          p = std::min(p * 10 + (b - '0'), 9999);
        } else if (b == ';' || b == ':') {
          if (params_.empty()) params_.push_back(0);
          if (params_.size() < kMaxParams) params_.push_back(0);
        } else if (b >= 0x3C && b <= 0x3F) {
          if (b == '?') private_ = true;
          else other_ = true;
        } else if (b >= 0x20 && b <= 0x2F) {
          other_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kGround;
          if (!other_) Csi(b);
        } else if (b == 0x1B) {
          state_ = State::kEsc;
        } else if (b < 0x20) {
          // A control inside a sequence acts on its own.
          State keep = state_;
          state_ = State::kGround;
          Feed(reinterpret_cast<const char*>(&data[i]), 1);
          state_ = keep;
        }
        continue;
      case State::kOsc:
        if (b == 0x07) state_ = State::kGround;
        else if (b == 0x1B) state_ = State::kOscEsc;
        continue;
      case State::kOscEsc:
        state_ = b == '\\' ? State::kGround : State::kOsc;
        continue;
      case State::kCharset:
        state_ = State::kGround;
        continue;
    }
    // Ground: UTF-8 text and controls.
    if (utf8_need_ > 0) {
      if ((b & 0xC0) == 0x80) {
        utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
        if (--utf8_need_ == 0) Put(utf8_cp_);
        continue;
      }
      utf8_need_ = 0;
      Put(0xFFFD);
    }
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_need_ = 1, utf8_cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_need_ = 2, utf8_cp_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_need_ = 3, utf8_cp_ = b & 0x07;
    } else if (b >= 0x80) {
      Put(0xFFFD);
    } else if (b >= 0x20 && b != 0x7F) {
      Put(b);
    } else {
      switch (b) {
        case '\r': col_ = 0, wrap_pending_ = false; break;
        case '\n': case '\v': case '\f': LineFeed(); break;
        case '\b':
          if (col_ > 0) --col_;
          wrap_pending_ = false;
          break;
        case '\t':
          col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
          break;
        case 0x1B: state_ = State::kEsc; break;
        default: break;  // BEL and the rest leave the screen as it is
      }
    }
  }
}

void ShellScreen::Put(char32_t ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    LineFeed();
  }
  Cell& c = At(row_, col_);
  c.ch = ch;
  c.pen = pen_;
  if (col_ + 1 < cols_) ++col_;
  else if (autowrap_) wrap_pending_ = true;
}

void ShellScreen::LineFeed() {
  wrap_pending_ = false;
  if (row_ == bottom_) ScrollUp(top_, bottom_, 1);
  else if (row_ + 1 < rows_) ++row_;
}

void ShellScreen::ReverseIndex() {
  wrap_pending_ = false;
  if (row_ == top_) ScrollDown(top_, bottom_, 1);
  else if (row_ > 0) --row_;
}

void ShellScreen::ScrollUp(int top, int bottom, int n) {
  n = std::min(n, bottom - top + 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = 0; c < cols_; ++c) At(r, c) = r + n <= bottom ? At(r + n, c) : Blank();
}

void ShellScreen::ScrollDown(int top, int bottom, int n) {
  n = std::min(n, bottom - top + 1);
  for (int r = bottom; r >= top; --r)
    for (int c = 0; c < cols_; ++c) At(r, c) = r - n >= top ? At(r - n, c) : Blank();
}

void ShellScreen::EraseCells(int row, int from, int to) {
  for (int c = std::max(from, 0); c < std::min(to, cols_); ++c) At(row, c) = Blank();
}

void ShellScreen::Csi(uint8_t f) {
  if (private_) {
    if (f == 'h' || f == 'l') SetMode(f == 'h');
    return;
  }
  int n = Param(0, 1);
  if (f != 'm') wrap_pending_ = false;
  switch (f) {
    case 'A': row_ -= n; break;
    case 'B': case 'e': row_ += n; break;
    case 'C': case 'a': col_ += n; break;
    case 'D': col_ -= n; break;
    case 'E': row_ += n, col_ = 0; break;
    case 'F': row_ -= n, col_ = 0; break;
    case 'G': case '`': col_ = n - 1; break;
    case 'd': row_ = n - 1; break;
    case 'H': case 'f': row_ = Param(0, 1) - 1, col_ = Param(1, 1) - 1; break;
    case 'J': {
      int how = params_.empty() ? 0 : params_[0];
      if (how == 0) {
        EraseCells(row_, col_, cols_);
        for (int r = row_ + 1; r < rows_; ++r) EraseCells(r, 0, cols_);
      } else if (how == 1) {
        for (int r = 0; r < row_; ++r) EraseCells(r, 0, cols_);
        EraseCells(row_, 0, col_ + 1);
      } else {
        for (int r = 0; r < rows_; ++r) EraseCells(r, 0, cols_);
      }
      break;
    }
    case 'K': {
      int how = params_.empty() ? 0 : params_[0];
      if (how == 0) EraseCells(row_, col_, cols_);
      else if (how == 1) EraseCells(row_, 0, col_ + 1);
      else EraseCells(row_, 0, cols_);
      break;
    }
    case 'X': EraseCells(row_, col_, col_ + n); break;
    case '@':
      for (int c = cols_ - 1; c >= col_; --c) At(row_, c) = c - n >= col_ ? At(row_, c - n) : Blank();
      break;
    case 'P':
      for (int c = col_; c < cols_; ++c) At(row_, c) = c + n < cols_ ? At(row_, c + n) : Blank();
      break;
    case 'L':
      if (row_ >= top_ && row_ <= bottom_) ScrollDown(row_, bottom_, n);
      col_ = 0;
      break;
    case 'M':
      if (row_ >= top_ && row_ <= bottom_) ScrollUp(row_, bottom_, n);
      col_ = 0;
      break;
    case 'S': ScrollUp(top_, bottom_, n); break;
    case 'T': ScrollDown(top_, bottom_, n); break;
    case 'm': Sgr(); break;
    case 'r': {
      int t = Param(0, 1) - 1, b = Param(1, rows_) - 1;
      if (t < b && b < rows_) top_ = t, bottom_ = b;
      row_ = col_ = 0;
      break;
    }
    case 's': saved_ = {row_, col_, pen_}; break;
    case 'u': row_ = saved_.row, col_ = saved_.col; break;
    default: break;
  }
  Clamp();
}

void ShellScreen::SetMode(bool on) {
  for (int p : params_) {
    if (p == 25) cursor_visible_ = on;
    if (p == 7) autowrap_ = on;
    if ((p == 1049 || p == 1047 || p == 47) && on != alt_) {
      // The alternate screen: the main one comes back as it was when it ends.
      if (on) {
        if (p == 1049) saved_ = {row_, col_, pen_};
        saved_main_ = cells_;
        std::fill(cells_.begin(), cells_.end(), Cell{});
      } else {
        cells_ = saved_main_;
        saved_main_.clear();
        if (p == 1049) row_ = saved_.row, col_ = saved_.col, pen_ = saved_.pen;
      }
      alt_ = on;
      Clamp();
    }
  }
}

void ShellScreen::Sgr() {
  if (params_.empty()) params_.push_back(0);
  for (size_t i = 0; i < params_.size(); ++i) {
    int p = params_[i];
    auto extended = [&](int32_t& colour) {
      if (i + 2 < params_.size() && params_[i + 1] == 5) {
        colour = params_[i + 2] & 255;
        i += 2;
      } else if (i + 4 < params_.size() && params_[i + 1] == 2) {
        colour = kDirect | (params_[i + 2] & 255) << 16 | (params_[i + 3] & 255) << 8 |
                 (params_[i + 4] & 255);
        i += 4;
      } else {
        i = params_.size();  // malformed: the rest is not read
      }
    };
    if (p == 0) pen_ = Pen{};
    else if (p == 1) pen_.flags |= kBold;
    else if (p == 2) pen_.flags |= kDim;
    else if (p == 3) pen_.flags |= kItalic;
    else if (p == 4) pen_.flags |= kUnderline;
    else if (p == 5) pen_.flags |= kBlink;
    else if (p == 7) pen_.flags |= kReverse;
    else if (p == 8) pen_.flags |= kHidden;
    else if (p == 9) pen_.flags |= kStrike;
    else if (p == 22) pen_.flags &= uint8_t(~(kBold | kDim));
    else if (p == 23) pen_.flags &= uint8_t(~kItalic);
    else if (p == 24) pen_.flags &= uint8_t(~kUnderline);
    else if (p == 25) pen_.flags &= uint8_t(~kBlink);
    else if (p == 27) pen_.flags &= uint8_t(~kReverse);
    else if (p == 28) pen_.flags &= uint8_t(~kHidden);
    else if (p == 29) pen_.flags &= uint8_t(~kStrike);
    else if (p >= 30 && p <= 37) pen_.fg = p - 30;
    else if (p == 38) extended(pen_.fg);
    else if (p == 39) pen_.fg = -1;
    else if (p >= 40 && p <= 47) pen_.bg = p - 40;
    else if (p == 48) extended(pen_.bg);
    else if (p == 49) pen_.bg = -1;
    else if (p >= 90 && p <= 97) pen_.fg = p - 90 + 8;
    else if (p >= 100 && p <= 107) pen_.bg = p - 100 + 8;
  }
}

std::string ShellScreen::RowText(int row) const {
  std::string s;
  if (row < 0 || row >= rows_) return s;
  for (int c = 0; c < cols_; ++c) AppendUtf8(s, At(row, c).ch);
  return s;
}

std::string ShellScreen::Render(int cols, int rows) const {
  auto sgr = [](const Pen& p) {
    static constexpr uint8_t kFlags[] = {kBold, kDim, kItalic, kUnderline, kBlink,
                                         kReverse, kHidden, kStrike};
    static constexpr const char* kCodes[] = {";1", ";2", ";3", ";4", ";5", ";7", ";8", ";9"};
    std::string s = "\x1b[0";
    for (size_t i = 0; i < sizeof kFlags; ++i)
      if (p.flags & kFlags[i]) s += kCodes[i];
    AppendColour(s, p.fg, false);
    AppendColour(s, p.bg, true);
    return s + "m";
  };
  std::string out = "\x1b[0m\x1b[?25h\x1b[H\x1b[2J";
  Pen at;
  const Cell blank;
  int show_rows = std::min(rows, rows_), show_cols = std::min(cols, cols_);
  for (int r = 0; r < show_rows; ++r) {
    int last = show_cols - 1;
    while (last >= 0 && At(r, last) == blank) --last;
    if (last < 0) continue;
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c <= last; ++c) {
      const Cell& cell = At(r, c);
      if (!(cell.pen == at)) {
        out += sgr(cell.pen);
        at = cell.pen;
      }
      AppendUtf8(out, cell.ch);
    }
  }
  if (top_ != 0 || bottom_ != rows_ - 1)
    out += "\x1b[" + std::to_string(top_ + 1) + ";" + std::to_string(bottom_ + 1) + "r";
  out += sgr(pen_);
  out += "\x1b[" + std::to_string(std::min(row_, show_rows - 1) + 1) + ";" +
         std::to_string(std::min(col_, show_cols - 1) + 1) + "H";
  if (!cursor_visible_) out += "\x1b[?25l";
  return out;
}

}  // namespace machine

// Text screen cells and the video BIOS services the run time and the kit use.
#include "machine/video.h"

#include <bit>
#include <cstring>

#include "machine/cpu.h"
#include "machine/memory.h"

namespace machine {

namespace {
// Character height of the current font (0040:0085).
constexpr uint32_t kBdaCharHeight = 0x485;
}  // namespace

TextScreen& Screen() {
  static TextScreen s;
  return s;
}

Cell TextScreen::Get(int x, int y) const {
  if (x < 0 || x >= kCols || y < 0 || y >= rows_) return Cell{};
  return cells_[y * kCols + x];
}

bool TextScreen::ClipRect(int& x1, int& y1, int& x2, int& y2, int& n) const {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 >= kCols) x2 = kCols - 1;
  if (y2 >= rows_) y2 = rows_ - 1;
  if (x1 > x2 || y1 > y2) return false;
  int h = y2 - y1 + 1;
  if (n <= 0 || n > h) n = h;
  return true;
}

namespace {
// Four blank cells {' ', attr} as they lie in memory: blanks are compared and filled eight
// bytes a step, so that clearing a screen is a handful of wide steps a row.
uint64_t Blank4(uint8_t attr) {
  static_assert(sizeof(Cell) == 2 && std::endian::native == std::endian::little);
  return 0x0001000100010001ULL * (uint64_t(attr) << 8 | ' ');
}

void FillBlank(unsigned char* dp, size_t bytes, uint64_t blank4) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) std::memcpy(dp + i, &blank4, 8);
  for (; i < bytes; i += 2) std::memcpy(dp + i, &blank4, 2);
}
}  // namespace

// One row's span [x1..x2] takes the cells at src (or blanks when src is null); the row is
// touched only when something in it changed, as Put would.
void TextScreen::CopySpan(int y, int x1, int x2, const Cell* src, uint8_t attr) {
  Cell* d = &cells_[y * kCols + x1];
  const size_t bytes = size_t(x2 - x1 + 1) * sizeof(Cell);
  if (src) {
    if (std::memcmp(d, src, bytes) == 0) return;
    std::memmove(d, src, bytes);
    Touch(y);
    return;
  }
  const uint64_t blank4 = Blank4(attr);
  auto* dp = reinterpret_cast<unsigned char*>(d);
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t v;
    std::memcpy(&v, dp + i, 8);
    diff |= v ^ blank4;
  }
  for (; i < bytes; i += 2) {
    uint16_t v;
    std::memcpy(&v, dp + i, 2);
    diff |= uint16_t(v ^ uint16_t(blank4));
  }
  if (diff == 0) return;
  FillBlank(dp, bytes, blank4);
  Touch(y);
}

void TextScreen::TouchRows(int y1, int y2) {
  for (int y = y1; y <= y2; ++y) ++row_changes_[y];
  ++changes_;
}

void TextScreen::BlankRows(int y, int n, uint8_t attr) {
  if (n <= 0) return;
  FillBlank(reinterpret_cast<unsigned char*>(&cells_[y * kCols]),
            size_t(n) * kCols * sizeof(Cell), Blank4(attr));
  TouchRows(y, y + n - 1);
}

void TextScreen::Blank(int y, int x1, int x2, uint8_t attr) {
  if (y < 0 || y >= rows_) return;
  if (x1 < 0) x1 = 0;
  if (x2 >= kCols) x2 = kCols - 1;
  if (x1 <= x2) CopySpan(y, x1, x2, nullptr, attr);
}

// A rectangle of the whole width is one block of rows: it moves with one memmove and the
// rows it frees are filled, every row of it counted as changed (a renderer compares the
// cells of a counted row with what it shows, so a row that came out the same costs it a
// compare, not a byte). A narrower one goes a row span at a time.
void TextScreen::ScrollUp(int x1, int y1, int x2, int y2, int n, uint8_t attr) {
  if (!ClipRect(x1, y1, x2, y2, n)) return;
  if (x1 == 0 && x2 == kCols - 1) {
    const int kept = y2 - y1 + 1 - n;
    std::memmove(&cells_[y1 * kCols], &cells_[(y1 + n) * kCols],
                 size_t(kept) * kCols * sizeof(Cell));
    TouchRows(y1, y1 + kept - 1);
    BlankRows(y1 + kept, n, attr);
    return;
  }
  for (int y = y1; y <= y2; ++y)
    CopySpan(y, x1, x2, (y + n <= y2) ? &cells_[(y + n) * kCols + x1] : nullptr, attr);
}

void TextScreen::ScrollDown(int x1, int y1, int x2, int y2, int n, uint8_t attr) {
  if (!ClipRect(x1, y1, x2, y2, n)) return;
  if (x1 == 0 && x2 == kCols - 1) {
    const int kept = y2 - y1 + 1 - n;
    std::memmove(&cells_[(y1 + n) * kCols], &cells_[y1 * kCols],
                 size_t(kept) * kCols * sizeof(Cell));
    TouchRows(y1 + n, y2);
    BlankRows(y1, n, attr);
    return;
  }
  for (int y = y2; y >= y1; --y)
    CopySpan(y, x1, x2, (y - n >= y1) ? &cells_[(y - n) * kCols + x1] : nullptr, attr);
}

int TextScreen::PutRun(int x, int y, const uint8_t* chars, int n, uint8_t attr) {
  if (x < 0 || x >= kCols || y < 0 || y >= rows_ || n <= 0) return 0;
  if (n > kCols - x) n = kCols - x;
  Cell* d = &cells_[y * kCols + x];
  bool changed = false;
  for (int i = 0; i < n; ++i) {
    Cell c{chars[i], attr};
    if (!(d[i] == c)) {
      d[i] = c;
      changed = true;
    }
  }
  if (changed) Touch(y);
  return n;
}

void TextScreen::SetCursorShape(uint8_t start, uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
  PokeB(kBdaCursorShape, end);
  PokeB(kBdaCursorShape + 1, start);
  ++changes_;
}

void TextScreen::SetMode(uint16_t mode) { SetMode(mode, (mode & kModeFont8x8) ? 50 : 25); }

void TextScreen::SetMode(uint16_t mode, int rows) {
  if (rows < 1) rows = 1;
  if (rows > kMaxRows) rows = kMaxRows;
  mode_ = mode;
  rows_ = rows;
  for (Cell& c : cells_) c = Cell{};
  cursor_x_ = cursor_y_ = 0;
  PokeB(kBdaVideoMode, uint8_t(mode));
  PokeW(kBdaColumns, kCols);
  PokeB(kBdaRows, uint8_t(rows_ - 1));
  PokeW(kBdaCharHeight, uint16_t(font_height_));
  PokeB(kBdaCursorPos, 0);
  PokeB(kBdaCursorPos + 1, 0);
  TouchAll();
}

void TextScreen::TouchAll() { TouchRows(0, kMaxRows - 1); }

namespace {
// Scan lines chosen with AH=12h BL=30h for the next mode set, and those of the mode set.
int g_next_scan_lines = kVgaScanLines;
int g_scan_lines = kVgaScanLines;

// Loads a ROM font into the current mode: the rows follow from the scan lines, as the
// VGA BIOS recalculates them (an 8x14 font on 400 lines gives 28).
void LoadRomFont(int height) {
  TextScreen& s = Screen();
  s.SetFontHeight(height);
  uint16_t mode = uint16_t(s.Mode() & 0xFF);
  if (height == kFont8x8) mode |= kModeFont8x8;
  s.SetMode(mode, g_scan_lines / height);
}

void Teletype(uint8_t ch, uint8_t attr_for_scroll) {
  TextScreen& s = Screen();
  int x = s.CursorX(), y = s.CursorY();
  switch (ch) {
    case 7:
      return;
    case 8:
      if (x > 0) --x;
      break;
    case 10:
      ++y;
      break;
    case 13:
      x = 0;
      break;
    default:
      s.Put(x, y, Cell{ch, s.Get(x, y).attr});
      if (++x >= TextScreen::kCols) {
        x = 0;
        ++y;
      }
  }
  if (y >= s.Rows()) {
    s.ScrollUp(0, 0, TextScreen::kCols - 1, s.Rows() - 1, 1, attr_for_scroll);
    y = s.Rows() - 1;
  }
  s.SetCursor(x, y);
}

void Int10(Regs& r) {
  TextScreen& s = Screen();
  switch (r.ah) {
    case 0x00: {
      uint8_t m = r.al & 0x7F;
      g_scan_lines = g_next_scan_lines;
      // Each text mode has its normal font for these lines: 25 rows.
      s.SetFontHeight(g_scan_lines / 25);
      s.SetMode(m == 7 ? kModeMono : kModeColor80, 25);
      break;
    }
    case 0x01:
      s.SetCursorShape(r.ch, r.cl);
      break;
    case 0x02:
      if (r.bh == 0) s.SetCursor(r.dl, r.dh);
      break;
    case 0x03:
      r.dl = uint8_t(s.CursorX());
      r.dh = uint8_t(s.CursorY());
      r.ch = s.CursorStart();
      r.cl = s.CursorEnd();
      break;
    case 0x06:
      s.ScrollUp(r.cl, r.ch, r.dl, r.dh, r.al, r.bh);
      break;
    case 0x07:
      s.ScrollDown(r.cl, r.ch, r.dl, r.dh, r.al, r.bh);
      break;
    case 0x08: {
      Cell c = s.Get(s.CursorX(), s.CursorY());
      r.al = c.ch;
      r.ah = c.attr;
      break;
    }
    case 0x09:
    case 0x0A: {
      int x = s.CursorX(), y = s.CursorY();
      for (int i = 0; i < r.cx; ++i) {
        Cell c{r.al, r.ah == 0x09 ? r.bl : s.Get(x, y).attr};
        s.Put(x, y, c);
        if (++x >= TextScreen::kCols) {
          x = 0;
          if (++y >= s.Rows()) break;
        }
      }
      break;
    }
    case 0x0E:
      Teletype(r.al, 0x07);
      break;
    case 0x0F:
      r.al = uint8_t(s.Mode());
      r.ah = TextScreen::kCols;
      r.bh = 0;
      break;
    case 0x11:
      // Character generator: the ROM fonts 8x14 (01h/11h), 8x8 (02h/12h), 8x16 (04h/14h);
      // 30h tells the font in use.
      switch (r.al) {
        case 0x01: case 0x11: LoadRomFont(14); break;
        case 0x02: case 0x12: LoadRomFont(kFont8x8); break;
        case 0x04: case 0x14: LoadRomFont(16); break;
        case 0x30:
          r.cx = uint16_t(s.FontHeight());
          r.dl = uint8_t(s.Rows() - 1);
          break;
        default: break;
      }
      break;
    case 0x12:
      if (r.bl == 0x10) {
        r.bh = (s.Mode() & 0xFF) == kModeMono ? 1 : 0;
        r.bl = 3;  // 256 KB
        r.ch = 0;
        r.cl = 9;  // switch settings of an EGA/VGA with a colour display
      } else if (r.bl == 0x30 && r.al <= 2) {
        // Scan lines for the next text mode set: 200, 350 or 400.
        static constexpr int kLines[3] = {200, 350, 400};
        g_next_scan_lines = kLines[r.al];
        r.al = 0x12;  // function supported
      }
      break;
    case 0x1A:
      if (r.al == 0x00) {
        r.al = 0x1A;
        r.bl = 0x08;  // VGA with analogue colour display
        r.bh = 0x00;
      }
      break;
    default:
      break;
  }
}
}  // namespace

void VideoInit() {
  g_next_scan_lines = g_scan_lines = kVgaScanLines;
  Screen().SetFontHeight(kFontNormal);
  Screen().SetMode(kModeColor80);
  Screen().SetCursorShape(6, 7);
  SetIntVec(kIntVideo, Int10);
}

}  // namespace machine

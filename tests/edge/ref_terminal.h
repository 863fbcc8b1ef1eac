// A strict reference terminal for the renderer's output: it knows only the renderer's own
// vocabulary (CUP, SGR, ED, EL, cursor show/hide, CR, LF and UTF-8 text) and records any
// other byte or sequence as a fault, so the tests see both what the sysop's terminal
// would show and that nothing else ever reaches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reftest {

// Decodes a byte stream into a grid of cells the way a terminal would, one byte at a time, so a
// sequence or character may be split between calls to Feed. Byte passes each byte to the open
// escape sequence, the open UTF-8 character or plain handling; finished characters go to Put and
// finished sequences to Csi. Both work on the same cursor and current colours, which written and
// erased cells take over. Anything unexpected is added to the fault list and decoding goes on, so
// a test has to check Faults as well as the cells.
struct RefCell {
  uint32_t cp = ' ';
  int fg = 7, bg = 0;  // ANSI colour numbers, 0-7; bright foregrounds as 8-15
  bool blink = false;
  bool operator==(const RefCell& o) const {
    return cp == o.cp && fg == o.fg && bg == o.bg && blink == o.blink;
  }
};

class RefTerminal {
 public:
  RefTerminal(int cols, int rows) : cols_(cols), rows_(rows), cells_(size_t(cols * rows)) {}

  void Feed(const std::string& bytes) {
    for (unsigned char b : bytes) Byte(b);
  }
  const RefCell& At(int x, int y) const { return cells_[size_t(y * cols_ + x)]; }
  int X() const { return x_; }
  int Y() const { return y_; }
  bool CursorShown() const { return shown_; }
  bool AttrsReset() const { return fg_ == 7 && bg_ == 0 && !blink_; }
  // Every fault seen: bytes or sequences outside the vocabulary.
  const std::vector<std::string>& Faults() const { return faults_; }
  std::string RowText(int y) const {
    std::string r;
    for (int x = 0; x < cols_; ++x) AppendUtf8(r, At(x, y).cp);
    return r;
  }

  // Handles code points up to 0xFFFF, which covers what Byte can decode from its one to three byte
  // characters.
  static void AppendUtf8(std::string& r, uint32_t cp) {
    if (cp < 0x80) {
      r += char(cp);
    } else if (cp < 0x800) {
      r += char(0xC0 | (cp >> 6));
      r += char(0x80 | (cp & 0x3F));
    } else {
      r += char(0xE0 | (cp >> 12));
      r += char(0x80 | ((cp >> 6) & 0x3F));
      r += char(0x80 | (cp & 0x3F));
    }
  }

 private:
  void Fault(const std::string& what) { faults_.push_back(what); }

  void Byte(unsigned char b) {
    if (in_esc_) return EscByte(b);
    if (utf8_need_ > 0) {
      // After a fault the byte is not dropped: it falls through and is handled as the start of
      // something new, so an ESC that cuts a character short still opens its sequence.
      if ((b & 0xC0) != 0x80) {
        Fault("broken UTF-8");
        utf8_need_ = 0;
      } else {
        // Each continuation byte adds six bits: E2 98 BA goes 0x2, 0x98, 0x263A, and the last one
        // writes the character.
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (--utf8_need_ == 0) Put(cp_);
        return;
      }
    }
    if (b == 0x1B) {
      in_esc_ = true;
      seq_.clear();
      return;
    }
    if (b == '\r') {
      x_ = 0;
      return;
    }
    if (b == '\n') {
      // Only the row moves, the column stays; on the last row nothing happens, as this model does
      // not scroll.
      if (y_ < rows_ - 1) ++y_;
      return;
    }
    if (b < 0x20 || b == 0x7F) return Fault("control byte " + std::to_string(b));
    if (b < 0x80) return Put(b);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_need_ = 1;
      cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_need_ = 2;
      cp_ = b & 0x0F;
    } else {
      Fault("byte " + std::to_string(b) + " starts no 1-3 byte UTF-8 character");
    }
  }

  void Put(uint32_t cp) {
    if (cp >= 0x80 && cp <= 0x9F) Fault("C1 control as text");
    // After a write in the last column x_ equals cols_, which is no fault in itself; only a
    // further character without a cursor move is.
    if (x_ >= cols_) {  // a pending wrap: the renderer never needs one
      Fault("text written past the last column");
      x_ = 0;
      if (y_ < rows_ - 1) ++y_;
    }
    RefCell& c = cells_[size_t(y_ * cols_ + x_)];
    c.cp = cp;
    c.fg = fg_;
    c.bg = bg_;
    c.blink = blink_;
    ++x_;
  }

  void EscByte(unsigned char b) {
    seq_ += char(b);
    if (seq_.size() == 1) {
      if (b != '[') {
        in_esc_ = false;
        Fault("ESC " + seq_);
      }
      return;
    }
    // The final byte ends the sequence. seq_ still holds the bracket and that byte, so "[2;5H"
    // passes "2;5" and 'H' on.
    if (b >= 0x40 && b <= 0x7E) {
      in_esc_ = false;
      Csi(seq_.substr(1, seq_.size() - 2), char(b));
      return;
    }
    // The length limit ends a sequence that never gets its final byte; what follows is read as
    // ordinary text again.
    if (b < 0x20 || b > 0x3F || seq_.size() > 24) {
      in_esc_ = false;
      Fault("bad CSI " + seq_);
    }
  }

  // An absent number counts as 0 and the list is never empty: "" gives {0}, so a bare SGR resets
  // and a bare EL erases to the line's end, while "2;90" gives {2, 90}.
  static std::vector<int> Params(const std::string& p, bool* ok) {
    std::vector<int> v(1, 0);
    for (char c : p) {
      if (c >= '0' && c <= '9') {
        v.back() = v.back() * 10 + (c - '0');
      } else if (c == ';') {
        v.push_back(0);
      } else {
        *ok = false;
      }
    }
    return v;
  }

  void Csi(const std::string& p, char f) {
    // Matched before Params runs, which would reject the question mark.
    if (p == "?25" && (f == 'h' || f == 'l')) {
      shown_ = f == 'h';
      return;
    }
    bool ok = true;
    std::vector<int> v = Params(p, &ok);
    if (!ok) return Fault("CSI " + p + f);
    switch (f) {
      case 'H':
        if (v.size() != 2 || v[0] < 1 || v[1] < 1 || v[0] > rows_ || v[1] > cols_)
          return Fault("CUP " + p);
        y_ = v[0] - 1;
        x_ = v[1] - 1;
        return;
      case 'm':
        for (int n : v) {
          if (n == 0) {
            fg_ = 7, bg_ = 0, blink_ = false;
          } else if (n == 5) {
            blink_ = true;
          } else if (n >= 30 && n <= 37) {
            fg_ = n - 30;
          } else if (n >= 90 && n <= 97) {
            fg_ = n - 90 + 8;
          } else if (n >= 40 && n <= 47) {
            bg_ = n - 40;
          } else if (n == 4 || n == 7) {
            // underline and reverse: the monochrome adapter's, not modelled here
          } else {
            Fault("SGR " + std::to_string(n));
          }
        }
        return;
      case 'J':
      case 'K': {
        if (v.size() != 1 || (v[0] != 0 && v[0] != 2) || (f == 'K' && v[0] != 0))
          return Fault(std::string("erase ") + p + f);
        RefCell blank;
        blank.bg = bg_;
        // With x_ at cols_ after a full row, an EL has from equal to to and erases nothing,
        // leaving the next row alone.
        int from = f == 'J' && v[0] == 2 ? 0 : y_ * cols_ + std::min(x_, cols_);
        int to = f == 'J' ? rows_ * cols_ : (y_ + 1) * cols_;
        for (int i = from; i < to; ++i) cells_[size_t(i)] = blank;
        return;
      }
      default:
        Fault("CSI " + p + f);
    }
  }

  int cols_, rows_;
  std::vector<RefCell> cells_;
  int x_ = 0, y_ = 0;
  int fg_ = 7, bg_ = 0;
  bool blink_ = false, shown_ = true;
  bool in_esc_ = false;
  std::string seq_;
  uint32_t cp_ = 0;
  int utf8_need_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace reftest

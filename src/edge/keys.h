// The key decoder: bytes from the sysop's terminal in, BIOS keystrokes (character, scan
// code, shift flags) out. The key lexer cuts the bytes into characters and sequences; this
// maps them by tables of the sequences xterm, VT100/VT220, rxvt and the Linux console send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "edge/key_lexer.h"

namespace machine {

// Shift-flag bits of 0040:0017 that travel with a keystroke.
constexpr uint8_t kShiftFlagLeftShift = 0x02;
constexpr uint8_t kShiftFlagCtrl = 0x04;
constexpr uint8_t kShiftFlagAlt = 0x08;

struct KeyEvent {
  uint8_t ch = 0;
  uint8_t scan = 0;
  uint8_t shift = 0;
  // Ctrl-Break (the terminal's Ctrl-\): no keystroke, a break request.
  bool is_break = false;
  bool operator==(const KeyEvent& o) const {
    return ch == o.ch && scan == o.scan && shift == o.shift && is_break == o.is_break;
  }
};

// The Linux console sends Shift-arrows and the rest of the cursor block as the plain keys;
// its keyboard state (TIOCLINUX subcode 6: bit 0 Shift, bit 2 Ctrl, bits 4/5 the left
// and right Shift, 6/7 the left and right Ctrl) read as the keys arrive tells the
// modifiers. Applies that state to the cursor-block keys keys[from..] that carry none.
void ApplyConsoleShiftState(std::vector<KeyEvent>& keys, size_t from, uint8_t state);

class KeyDecoder {
 public:
  // How long a partial sequence waits, from its last byte, before it is cut off.
  static constexpr int64_t kEscapeTimeMs = KeyLexer::kEscapeTimeMs;
  // Longer sequences are not keys; they are swallowed up to their final byte.
  static constexpr size_t kMaxSequence = KeyLexer::kMaxSequence;

  // The terminal's erase character (termios VERASE); it types Backspace.
  void SetEraseChar(uint8_t c) { erase_ = c; }

  // Decodes bytes that arrived at now_ms; finished keystrokes are appended to out. A
  // partial sequence whose escape time ran out before them is settled first (see Tick).
  void Feed(const void* data, size_t n, int64_t now_ms, std::vector<KeyEvent>& out);
  // Settles a partial sequence whose escape time has run out: ESC alone is the Esc key,
  // ESC and an introducer that stays alone is that key with Alt, any other is dropped.
  void Tick(int64_t now_ms, std::vector<KeyEvent>& out);
  // A partial sequence is waiting for more bytes or for its escape time.
  bool Pending() const { return lexer_.Pending(); }
  void Reset() { lexer_.Reset(); }

 private:
  KeyLexer lexer_;
  uint8_t erase_ = 0x7F;
};

}  // namespace machine

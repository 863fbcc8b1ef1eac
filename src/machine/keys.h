// The key decoder: bytes from the sysop's terminal in, BIOS keystrokes (character, scan
// code, shift flags) out. A table of the sequences xterm, VT100/VT220, rxvt and the Linux
// console send, with an escape time after which a lone ESC is the Esc key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // How long a partial sequence waits for its next byte before it counts as typed keys.
  static constexpr int64_t kEscapeTimeMs = 50;
  // Longer sequences are not keys; they are swallowed up to their final byte.
  static constexpr size_t kMaxSequence = 32;

  // The terminal's erase character (termios VERASE); it types Backspace.
  void SetEraseChar(uint8_t c) { erase_ = c; }

  // Decodes bytes that arrived at now_ms; finished keystrokes are appended to out.
  void Feed(const void* data, size_t n, int64_t now_ms, std::vector<KeyEvent>& out);
  // Settles a partial sequence whose escape time has run out.
  void Tick(int64_t now_ms, std::vector<KeyEvent>& out);
  // A partial sequence is waiting for more bytes or for its escape time.
  bool Pending() const { return !seq_.empty() || utf8_need_ > 0 || swallowing_ || in_string_; }
  void Reset();

 private:
  void Byte(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out);
  void Plain(uint8_t b, std::vector<KeyEvent>& out);
  void Sequence(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out);

  std::string seq_;  // bytes of the escape sequence so far, ESC first
  int64_t seq_start_ms_ = 0;
  bool swallowing_ = false;  // inside an over-long control sequence
  int64_t swallow_last_ms_ = 0;  // its last byte: a pause ends it like a partial sequence
  // Inside a string sequence (OSC, DCS, APC: a terminal's reply, never a key), dropped up
  // to BEL or ESC \; a pause ends it as it ends a partial sequence.
  bool in_string_ = false;
  bool string_esc_ = false;
  int64_t string_last_ms_ = 0;
  uint32_t utf8_cp_ = 0;
  int utf8_need_ = 0, utf8_len_ = 0;
  int64_t utf8_start_ms_ = 0;
  uint8_t erase_ = 0x7F;
};

}  // namespace machine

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
  bool Pending() const { return state_ != State::Ground; }
  void Reset();

 private:
  // Where the decoder stands between two bytes. Every state but Ground settles when the
  // escape time runs out (Tick): counted from the sequence's first byte, or, for the
  // states that drop a long run (Swallow, String, StringEsc), from its last byte.
  enum class State : uint8_t {
    Ground,       // no sequence open
    Escape,       // ESC
    CsiEntry,     // ESC [   (Alt-[ if nothing follows)
    Csi,          // ESC [ and parameter or intermediate bytes
    LinuxF,       // ESC [ [ (the Linux console's F1-F5)
    Ss3,          // ESC O   (Alt-O if nothing follows)
    Ss3Mod,       // ESC O and a modifier digit
    StringEntry,  // ESC ], ESC P or ESC _ (an Alt key if nothing follows)
    String,       // the body of an OSC, DCS or APC: a terminal's reply, dropped
    StringEsc,    // ESC inside that body: ST, or the start of a sequence
    Swallow,      // an over-long control sequence, dropped up to its final byte
    Utf8,         // a UTF-8 character waiting for its continuation bytes
  };

  // The one transition: the byte b arriving at now_ms in the current state.
  void Byte(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out);
  void Plain(uint8_t b, std::vector<KeyEvent>& out);
  void Begin(State s, int64_t now_ms);
  void Finish(bool typed, const KeyEvent& e, std::vector<KeyEvent>& out);

  State state_ = State::Ground;
  int64_t mark_ms_ = 0;  // the time the escape time counts from (see State)
  std::string seq_;      // bytes of the escape sequence so far, ESC first
  uint32_t utf8_cp_ = 0;
  int utf8_need_ = 0, utf8_len_ = 0;
  uint8_t erase_ = 0x7F;
};

}  // namespace machine

// The caller's terminal at the line's edge: the door always speaks code page 437 and
// ANSI-BBS; a line may translate that for a UTF-8 and/or VT terminal, or find out which
// the caller has from the telnet terminal type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/line_backend.h"

namespace machine {

struct LineProfile {
  bool utf8 = false;       // the caller's terminal takes and sends UTF-8
  bool vt = false;         // VT100 semantics: clear does not home, Backspace is 127
  bool automatic = false;  // decided from the telnet terminal type

  bool Plain() const { return !utf8 && !vt && !automatic; }
  bool operator==(const LineProfile&) const = default;
};

// The profile a terminal type name selects: BBS terminals and names that say CP437 give
// code page 437, today's VT-family terminals UTF-8 with VT semantics. False for a name
// that is neither.
bool ProfileForTerminalName(const std::string& name, LineProfile& profile);

// How long an undecided telnet line waits for the terminal type before keeping cp437.
constexpr int kTerminalTypeWaitMs = 500;
// How long a lone Esc from a VT terminal waits for the rest of a key sequence.
constexpr int kEscapeWaitMs = 30;

// The caller's bytes on their way to the door: UTF-8 to code page 437 (a character with
// no code page 437 form is dropped), and for a VT terminal 127 as Backspace and its key
// sequences as the codes a BBS terminal's keys give the door. State survives split input.
class CallerInput {
 public:
  explicit CallerInput(LineProfile p = {}) : profile_(p) {}
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
  // A key sequence has begun and is not complete.
  bool Holding() const { return key_state_ != KeyState::kGround; }
  // The caller typed no more of it: what was held goes to the door as it came.
  void Release(std::vector<uint8_t>& out);

  // Longest key sequence kept; a longer one is dropped whole.
  static constexpr size_t kMaxSequence = 16;

 private:
  enum class KeyState { kGround, kEsc, kCsi, kCsiBracket, kSs3 };
  void Char(uint32_t cp, std::vector<uint8_t>& out);
  void Key(uint8_t b, std::vector<uint8_t>& out);
  void EndSequence(uint8_t final_byte, std::vector<uint8_t>& out);

  LineProfile profile_;
  // UTF-8 decoding: continuation bytes still wanted, the code point so far, the least
  // value the sequence may encode (shorter forms are refused).
  int need_ = 0;
  uint32_t cp_ = 0, min_ = 0;
  KeyState key_state_ = KeyState::kGround;
  std::string seq_;  // the bytes of the sequence after ESC
};

// The door's bytes on their way to the caller: code page 437 to UTF-8 (control codes left
// alone), and for a VT terminal the cursor homed after every whole-screen clear.
class CallerOutput {
 public:
  explicit CallerOutput(LineProfile p = {}) : profile_(p) {}
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

 private:
  LineProfile profile_;
  int clear_match_ = 0;  // how much of ESC "[2J" the last bytes were
};

// Wraps a line with the translation for its profile. An automatic profile reads the
// terminal type from the line's telnet layer and holds the door's output (at most
// kTerminalTypeWaitMs from the connection) until it is known.
std::unique_ptr<LineEndpoint> WrapLineProfile(std::unique_ptr<LineEndpoint> line,
                                              LineProfile profile);

}  // namespace machine

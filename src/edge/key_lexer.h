// The one lexer of what a terminal's keyboard sends: UTF-8 characters, control bytes and
// the escape sequences of its keys, cut out of the bytes by a state table (for each state,
// byte ranges to an action and the next state), with one escape time and one sequence
// limit. Mappers turn its tokens into keys: the console's into BIOS keystrokes
// (keys.cpp), a line's into the door's caller keys (line_profile.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// One thing the terminal sent.
struct KeyToken {
  enum class Kind : uint8_t {
    kChar,    // a character: its code point (a byte of the terminal's own set without UTF-8),
              // control bytes among them
    kEsc,     // ESC on its own: a pause, another ESC or a control came after it
    kAlt,     // ESC and a printable ASCII character `ch`
    kCsi,     // ESC [ numbers final
    kSs3,     // ESC O [modifier] final
    kLinuxF,  // ESC [ [ final: the Linux console's F1-F5
    kCut,     // an open sequence cut off by a pause: `bytes`, ESC first, as they came
  };
  static constexpr int kMaxParams = 4;

  Kind kind = Kind::kChar;
  uint32_t ch = 0;  // kChar, kAlt: the character; kCsi, kSs3, kLinuxF: the final byte
  // kCsi: the numbers between ESC [ and the final (an empty one is 0; none at all: 0 of
  // them). kSs3 with a modifier digit m: 1 and m, as the CSI form ESC [ 1 ; m has them.
  int params[kMaxParams] = {};
  int nparams = 0;
  const uint8_t* bytes = nullptr;  // kCut; valid during the call that hands it over
  size_t len = 0;
};

class KeySink {
 public:
  virtual void Token(const KeyToken& t) = 0;

 protected:
  ~KeySink() = default;
};

class KeyLexer {
 public:
  // How long an open sequence waits, from its last byte, for the next before it is cut off.
  static constexpr int64_t kEscapeTimeMs = 50;
  // Bytes of a sequence kept, ESC first; a longer one is no key and is dropped to its end.
  static constexpr size_t kMaxSequence = 32;

  struct Options {
    bool utf8 = true;     // bytes above 127 are UTF-8; else each is a character of its own
    bool escapes = true;  // ESC starts a sequence; else it is a control like the others
  };

  KeyLexer() = default;
  explicit KeyLexer(Options o) : opt_(o) {}

  // Bytes that arrived at now_ms; a sequence whose escape time ran out before them is cut
  // off first, so they are keys of their own.
  void Feed(const uint8_t* p, size_t n, int64_t now_ms, KeySink& sink);
  // Cuts off an open sequence whose escape time has run out by now_ms.
  void Tick(int64_t now_ms, KeySink& sink);
  // Cuts off an open sequence now, as if its escape time had run out.
  void Cut(KeySink& sink);
  // A sequence is open, waiting for its next byte or its escape time. (A UTF-8 character
  // cut in two is not: it holds back no key, and its rest may come whenever it comes.)
  bool Pending() const;
  // When an open sequence's escape time runs out.
  int64_t DeadlineMs() const { return last_ms_ + kEscapeTimeMs; }
  void Reset();

  enum class State : uint8_t {
    kGround,     // between keys
    kEscape,     // ESC
    kCsiEntry,   // ESC [
    kCsiParam,   // ESC [ and numbers
    kCsiReply,   // ESC [ and a private marker, an intermediate or a colon: never a key
    kLinuxF,     // ESC [ [
    kSs3,        // ESC O
    kSs3Mod,     // ESC O and a modifier digit
    kString,     // ESC ], ESC P, ESC _ and their body: a terminal's reply, dropped
    kStringEsc,  // ESC inside such a body: ST, or a sequence of its own
    kUtf8,       // a UTF-8 character waiting for its continuation bytes
  };
  enum class Action : uint8_t;

 private:
  void Byte(uint8_t b, KeySink& sink);
  void Do(Action a, uint8_t b, KeySink& sink);
  void Begin();
  void Collect(uint8_t b);
  void Param(uint8_t b);
  void High(uint8_t b, KeySink& sink);
  void Continue(uint8_t b, KeySink& sink);
  void Dispatch(KeyToken::Kind kind, uint8_t final_byte, KeySink& sink);
  void Emit(KeyToken::Kind kind, uint32_t ch, KeySink& sink);

  Options opt_;
  State state_ = State::kGround;
  int64_t last_ms_ = 0;
  uint8_t seq_[kMaxSequence] = {};
  size_t len_ = 0;
  bool whole_ = true;   // every byte of the sequence is kept and printable: it can be given back
  bool key_ = true;     // its shape may be a key (no marker, intermediate, colon, overflow)
  int params_[KeyToken::kMaxParams] = {};
  int nparams_ = 0, digits_ = 0;
  uint32_t cp_ = 0;     // UTF-8: the code point so far,
  int need_ = 0;        // the continuation bytes still wanted,
  uint8_t lo_ = 0x80, hi_ = 0xBF;  // and the range of the next one
};

}  // namespace machine

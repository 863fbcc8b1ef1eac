// The key lexer's state table, after the DEC parser's diagram as a terminal multiplexer
// reads its keyboard: each state lists byte ranges (the first that holds the byte wins)
// with what the byte does and where the lexer goes next. Keyboard input differs from a
// terminal's output in a few places, all in the table: a byte that cannot go on with a
// sequence drops it and is a key of its own, ESC and a character is that character with
// Alt, rxvt's shifted keys end in "$", and the Linux console's F1-F5 are ESC [ [ letter.
#include "edge/key_lexer.h"

namespace machine {

enum class KeyLexer::Action : uint8_t {
  kPrint,      // a character or control byte of its own
  kEnter,      // ESC: a sequence begins
  kEscAgain,   // ESC after ESC: the first is the Esc key, the second begins anew
  kEscThen,    // ESC then a control or a byte above 127: the Esc key, then that byte
  kAlt,        // ESC and a printable character
  kCollect,    // a byte of the sequence
  kParam,      // a digit or ";" of the sequence's numbers
  kReply,      // a byte that makes the sequence a terminal's reply, not a key
  kModifier,   // ESC O's modifier digit
  kCsi,        // the final byte of ESC [
  kSs3,        // the final byte of ESC O
  kLinuxF,     // the final byte of ESC [ [
  kBreak,      // a byte the sequence cannot have: the sequence is dropped, the byte typed
  kStringEnd,  // BEL, ST, CAN or SUB: the string is over, and dropped
  kStringEsc,  // ESC and not ST in a string: the string is over, a sequence begins
  kHigh,       // a byte above 127: a character, or the lead of a UTF-8 one
  kContinue,   // a UTF-8 continuation byte
};

namespace {

using S = KeyLexer::State;
using A = KeyLexer::Action;
using K = KeyToken::Kind;

struct Row {
  uint8_t first, last;
  A action;
  S next;
};

constexpr Row kGround[] = {
    {0x1B, 0x1B, A::kEnter, S::kEscape},
    {0x00, 0x7F, A::kPrint, S::kGround},
    {0x80, 0xFF, A::kHigh, S::kGround},
};
constexpr Row kEscape[] = {
    {0x1B, 0x1B, A::kEscAgain, S::kEscape},
    {'[', '[', A::kCollect, S::kCsiEntry},
    {'O', 'O', A::kCollect, S::kSs3},
    {']', ']', A::kCollect, S::kString},  // OSC
    {'P', 'P', A::kCollect, S::kString},  // DCS
    {'_', '_', A::kCollect, S::kString},  // APC
    {0x20, 0x7E, A::kAlt, S::kGround},
    {0x00, 0xFF, A::kEscThen, S::kGround},
};
constexpr Row kCsiEntry[] = {
    {'[', '[', A::kCollect, S::kLinuxF},
    {'0', '9', A::kParam, S::kCsiParam},
    {';', ';', A::kParam, S::kCsiParam},
    {':', '?', A::kReply, S::kCsiReply},  // a colon or a private marker first
    {'$', '$', A::kCsi, S::kGround},      // rxvt's shifted keys
    {0x20, 0x2F, A::kReply, S::kCsiReply},
    {0x40, 0x7E, A::kCsi, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kCsiParam[] = {
    {'0', '9', A::kParam, S::kCsiParam},
    {';', ';', A::kParam, S::kCsiParam},
    {'$', '$', A::kCsi, S::kGround},
    {0x20, 0x3F, A::kReply, S::kCsiReply},
    {0x40, 0x7E, A::kCsi, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kCsiReply[] = {
    {0x20, 0x3F, A::kReply, S::kCsiReply},  // "$" among them: DECRPM's ends in "$y"
    {0x40, 0x7E, A::kCsi, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kLinuxF[] = {
    {0x40, 0x7E, A::kLinuxF, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kSs3[] = {
    {'1', '9', A::kModifier, S::kSs3Mod},
    {0x40, 0x7E, A::kSs3, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kSs3Mod[] = {
    {0x40, 0x7E, A::kSs3, S::kGround},
    {0x00, 0xFF, A::kBreak, S::kGround},
};
constexpr Row kString[] = {
    {0x07, 0x07, A::kStringEnd, S::kGround},  // BEL ends it,
    {0x18, 0x18, A::kStringEnd, S::kGround},  // CAN and SUB cancel it
    {0x1A, 0x1A, A::kStringEnd, S::kGround},
    {0x1B, 0x1B, A::kCollect, S::kStringEsc},
    {0x00, 0xFF, A::kCollect, S::kString},
};
constexpr Row kStringEsc[] = {
    {'\\', '\\', A::kStringEnd, S::kGround},  // ST
    {0x00, 0xFF, A::kStringEsc, S::kEscape},
};
constexpr Row kUtf8[] = {
    {0x80, 0xBF, A::kContinue, S::kUtf8},
    {0x00, 0xFF, A::kBreak, S::kGround},
};

struct Table {
  const Row* rows;
  size_t n;
};
template <size_t N>
constexpr Table T(const Row (&r)[N]) {
  return {r, N};
}

// By State, in its order.
constexpr Table kTables[] = {T(kGround),   T(kEscape), T(kCsiEntry), T(kCsiParam),
                             T(kCsiReply), T(kLinuxF), T(kSs3),      T(kSs3Mod),
                             T(kString),   T(kStringEsc), T(kUtf8)};

const Row& Find(S s, uint8_t b) {
  const Table& t = kTables[size_t(s)];
  for (size_t i = 0; i + 1 < t.n; ++i)
    if (b >= t.rows[i].first && b <= t.rows[i].last) return t.rows[i];
  return t.rows[t.n - 1];  // every table ends with a row for the rest
}

// The well-formed UTF-8 leads (no overlong form, no surrogate, nothing past U+10FFFF):
// how many continuation bytes follow, and the range of the first of them.
struct Lead {
  uint8_t first, last;
  int need;
  uint8_t lo, hi;
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

constexpr int kMaxDigits = 5;  // more than any key's number has

}  // namespace

void KeyLexer::Feed(const uint8_t* p, size_t n, int64_t now_ms, KeySink& sink) {
  if (n == 0) return;
  Tick(now_ms, sink);
  last_ms_ = now_ms;
  for (size_t i = 0; i < n; ++i) Byte(p[i], sink);
}

void KeyLexer::Tick(int64_t now_ms, KeySink& sink) {
  if (Pending() && now_ms - last_ms_ >= kEscapeTimeMs) Cut(sink);
}

void KeyLexer::Cut(KeySink& sink) {
  if (!Pending()) return;
  S was = state_;
  state_ = S::kGround;
  if (was == S::kEscape) return Emit(K::kEsc, 0x1B, sink);
  if (!whole_) return;  // too long, or a string's body that is not plain text
  KeyToken t;
  t.kind = K::kCut;
  t.bytes = seq_;
  t.len = len_;
  sink.Token(t);
}

bool KeyLexer::Pending() const { return state_ != S::kGround && state_ != S::kUtf8; }

void KeyLexer::Reset() {
  state_ = S::kGround;
  len_ = 0;
  need_ = 0;
}

void KeyLexer::Byte(uint8_t b, KeySink& sink) {
  const Row& r = Find(state_, b);
  state_ = r.next;
  Do(r.action, b, sink);
}

// The action of a row; the state is already the row's next one, which a few actions
// change again (a byte handed on to another state, a UTF-8 character begun or ended).
void KeyLexer::Do(Action a, uint8_t b, KeySink& sink) {
  switch (a) {
    case A::kPrint: return Emit(K::kChar, b, sink);
    case A::kEnter:
      if (opt_.escapes) return Begin();
      state_ = S::kGround;
      return Emit(K::kChar, b, sink);
    case A::kEscAgain: Emit(K::kEsc, 0x1B, sink); return Begin();
    case A::kEscThen: Emit(K::kEsc, 0x1B, sink); return Byte(b, sink);
    case A::kAlt: return Emit(K::kAlt, b, sink);
    case A::kCollect: return Collect(b);
    case A::kParam: return Param(b);
    case A::kReply: Collect(b); key_ = false; return;
    case A::kModifier:
      Collect(b);
      params_[0] = 1, params_[1] = b - '0', nparams_ = 2;
      return;
    case A::kCsi: return Dispatch(K::kCsi, b, sink);
    case A::kSs3: return Dispatch(K::kSs3, b, sink);
    case A::kLinuxF: return Dispatch(K::kLinuxF, b, sink);
    case A::kBreak: return Byte(b, sink);
    case A::kStringEnd: return;
    case A::kStringEsc: Begin(); return Byte(b, sink);
    case A::kHigh: return High(b, sink);
    case A::kContinue: return Continue(b, sink);
  }
}

void KeyLexer::Begin() {
  seq_[0] = 0x1B;
  len_ = 1;
  whole_ = key_ = true;
  nparams_ = digits_ = 0;
  for (int& p : params_) p = 0;
}

void KeyLexer::Collect(uint8_t b) {
  if (len_ == kMaxSequence) {
    whole_ = key_ = false;  // dropped whole, up to its end
    return;
  }
  seq_[len_++] = b;
  if (b < 0x20 || b > 0x7E) whole_ = false;
}

void KeyLexer::Param(uint8_t b) {
  Collect(b);
  if (!key_) return;  // its numbers no longer matter
  if (nparams_ == 0) nparams_ = 1;
  if (b == ';') {
    if (nparams_ == KeyToken::kMaxParams) key_ = false;
    else ++nparams_;
    digits_ = 0;
  } else if (++digits_ > kMaxDigits) {
    key_ = false;
  } else {
    params_[nparams_ - 1] = params_[nparams_ - 1] * 10 + (b - '0');
  }
}

void KeyLexer::Dispatch(KeyToken::Kind kind, uint8_t final_byte, KeySink& sink) {
  Collect(final_byte);
  if (!key_) return;
  KeyToken t;
  t.kind = kind;
  t.ch = final_byte;
  t.nparams = nparams_;
  for (int i = 0; i < nparams_; ++i) t.params[i] = params_[i];
  sink.Token(t);
}

void KeyLexer::Emit(KeyToken::Kind kind, uint32_t ch, KeySink& sink) {
  KeyToken t;
  t.kind = kind;
  t.ch = ch;
  sink.Token(t);
}

void KeyLexer::High(uint8_t b, KeySink& sink) {
  if (!opt_.utf8) return Emit(K::kChar, b, sink);
  for (const Lead& l : kLeads) {
    if (b < l.first || b > l.last) continue;
    static constexpr uint8_t kMask[] = {0, 0x1F, 0x0F, 0x07};
    cp_ = b & kMask[l.need];
    need_ = l.need;
    lo_ = l.lo, hi_ = l.hi;
    state_ = S::kUtf8;
    return;
  }
  // A stray continuation byte or one that starts no character: dropped.
}

void KeyLexer::Continue(uint8_t b, KeySink& sink) {
  if (b < lo_ || b > hi_) {
    state_ = S::kGround;  // a broken character is dropped; the byte stands on its own
    return Byte(b, sink);
  }
  cp_ = cp_ << 6 | (b & 0x3F);
  lo_ = 0x80, hi_ = 0xBF;
  if (--need_ > 0) return;
  state_ = S::kGround;
  Emit(K::kChar, cp_, sink);
}

}  // namespace machine

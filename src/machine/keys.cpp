// Terminal key sequences to BIOS keystrokes. Sequences are matched as they arrive, byte by
// byte, so a sequence split over several reads decodes the same as one read in one piece.
#include "machine/keys.h"

#include "machine/terminal_cp437.h"

namespace machine {

namespace {

constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kScanBackspace = 0x0E;
constexpr uint8_t kScanTab = 0x0F;
constexpr uint8_t kScanEnter = 0x1C;

// An extended key's scan codes: plain, with Shift, Ctrl and Alt (0: none of its own).
struct ExtKey {
  uint8_t plain, shift, ctrl, alt;
};

constexpr ExtKey kF[12] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};
constexpr ExtKey kHome{0x47, 0, 0x77, 0x97};
constexpr ExtKey kUp{0x48, 0, 0x8D, 0x98};
constexpr ExtKey kPgUp{0x49, 0, 0x84, 0x99};
constexpr ExtKey kLeft{0x4B, 0, 0x73, 0x9B};
constexpr ExtKey kRight{0x4D, 0, 0x74, 0x9D};
constexpr ExtKey kEnd{0x4F, 0, 0x75, 0x9F};
constexpr ExtKey kDown{0x50, 0, 0x91, 0xA0};
constexpr ExtKey kPgDn{0x51, 0, 0x76, 0xA1};
constexpr ExtKey kIns{0x52, 0, 0x92, 0xA2};
constexpr ExtKey kDel{0x53, 0, 0x93, 0xA3};

// xterm's modifier parameter is 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

KeyEvent Ext(const ExtKey& k, int mod_param) {
  int m = mod_param > 0 ? mod_param - 1 : 0;
  KeyEvent e;
  uint8_t code = k.plain;
  if (m & (kModAlt | kModMeta)) {
    code = k.alt;
  } else if (m & kModCtrl) {
    code = k.ctrl;
  } else if (m & kModShift) {
    code = k.shift;
  }
  e.scan = code ? code : k.plain;
  if (m & kModShift) e.shift |= kShiftFlagLeftShift;
  if (m & kModCtrl) e.shift |= kShiftFlagCtrl;
  if (m & (kModAlt | kModMeta)) e.shift |= kShiftFlagAlt;
  return e;
}

KeyEvent Key(uint8_t ch, uint8_t scan, uint8_t shift = 0) {
  KeyEvent e;
  e.ch = ch;
  e.scan = scan;
  e.shift = shift;
  return e;
}

// Scan codes of the US layout, for the characters the terminal types as they are.
uint8_t AsciiScan(uint8_t c) {
  static constexpr char kRows[][14] = {
      "1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./",
  };
  static constexpr char kShifted[][14] = {
      "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?",
  };
  static constexpr uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2C};
  if (c == ' ') return 0x39;
  if (c == '\\' || c == '|') return 0x2B;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; kRows[r][i]; ++i)
      if (kRows[r][i] == c || kShifted[r][i] == c) return uint8_t(kFirst[r] + i);
  return 0;
}

// Alt with a key the terminal sends as ESC + character.
bool AltKey(uint8_t c, KeyEvent& e) {
  uint8_t sc = AsciiScan(c);
  if (!sc) return false;
  if (c == ' ') {
    e = Key(' ', sc, kShiftFlagAlt);
  } else if (sc >= 0x02 && sc <= 0x0D) {
    e = Key(0, uint8_t(sc + 0x76), kShiftFlagAlt);  // Alt-1 .. Alt-= are 0x78 .. 0x83
  } else {
    e = Key(0, sc, kShiftFlagAlt);
  }
  return true;
}

// Keys of the SS3 form ESC O x (application cursor and keypad modes, VT100 F1-F4).
bool Ss3Key(uint8_t f, int mod, KeyEvent& e) {
  switch (f) {
    case 'P': case 'Q': case 'R': case 'S':
      e = Ext(kF[f - 'P'], mod);
      return true;
    case 'A': e = Ext(kUp, mod); return true;
    case 'B': e = Ext(kDown, mod); return true;
    case 'C': e = Ext(kRight, mod); return true;
    case 'D': e = Ext(kLeft, mod); return true;
    case 'H': e = Ext(kHome, mod); return true;
    case 'F': e = Ext(kEnd, mod); return true;
    // rxvt: Ctrl with the arrows.
    case 'a': e = Ext(kUp, 1 + kModCtrl); return true;
    case 'b': e = Ext(kDown, 1 + kModCtrl); return true;
    case 'c': e = Ext(kRight, 1 + kModCtrl); return true;
    case 'd': e = Ext(kLeft, 1 + kModCtrl); return true;
    case 'M': e = Key('\r', kScanEnter); return true;
    case 'X': e = Key('=', 0x0D); return true;
    case 'j': e = Key('*', 0x37); return true;
    case 'k': e = Key('+', 0x4E); return true;
    case 'l': e = Key(',', 0x33); return true;
    case 'm': e = Key('-', 0x4A); return true;
    case 'n': e = Key('.', 0x53); return true;
    case 'o': e = Key('/', 0x35); return true;
    default:
      break;
  }
  if (f >= 'p' && f <= 'y') {
    static constexpr uint8_t kPad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                         0x4C, 0x4D, 0x47, 0x48, 0x49};
    e = Key(uint8_t('0' + (f - 'p')), kPad[f - 'p']);
    return true;
  }
  return false;
}

// The key of ESC [ n ~ (VT220, xterm, rxvt, Linux console); *shifted tells that the
// number itself stands for a shifted key.
const ExtKey* TildeKey(int n, bool* shifted) {
  *shifted = false;
  switch (n) {
    case 1: case 7: return &kHome;
    case 2: return &kIns;
    case 3: return &kDel;
    case 4: case 8: return &kEnd;
    case 5: return &kPgUp;
    case 6: return &kPgDn;
    case 11: case 12: case 13: case 14: case 15: return &kF[n - 11];
    case 17: case 18: case 19: case 20: case 21: return &kF[n - 12];
    case 23: return &kF[10];
    case 24: return &kF[11];
    default:
      break;
  }
  // rxvt and the Linux console send Shift-F3 .. Shift-F10 as F13 .. F20.
  static constexpr int kShiftedF[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (kShiftedF[i] == n) {
      *shifted = true;
      return &kF[2 + i];
    }
  }
  return nullptr;
}

// A complete ESC [ params final sequence.
bool CsiKey(const std::string& seq, KeyEvent& e) {
  uint8_t final = uint8_t(seq.back());
  int params[4] = {0, 0, 0, 0};
  int np = 0;
  size_t i = 2, end = seq.size() - 1;
  if (i < end) {
    np = 1;
    int digits = 0;
    for (; i < end; ++i) {
      char c = seq[i];
      if (c >= '0' && c <= '9') {
        if (++digits > 5) return false;
        params[np - 1] = params[np - 1] * 10 + (c - '0');
      } else if (c == ';') {
        if (np == 4) return false;
        ++np;
        digits = 0;
      } else {
        return false;  // private markers, intermediates: replies, not keys
      }
    }
  }
  int mod = np >= 2 ? params[1] : 1;
  if (mod < 1 || mod > 16) return false;
  switch (final) {
    case '~': case '$': case '^': case '@': {
      if (np < 1) return false;
      bool shifted;
      const ExtKey* k = TildeKey(params[0], &shifted);
      if (!k) return false;
      if (final != '~') {
        if (np > 1) return false;
        mod = final == '$' ? 1 + kModShift : final == '^' ? 1 + kModCtrl
                                                          : 1 + kModCtrl + kModShift;
      }
      if (shifted) mod = 1 + ((mod - 1) | kModShift);
      e = Ext(*k, mod);
      return true;
    }
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
    case 'P': case 'Q': case 'R': case 'S':
      return Ss3Key(final, mod, e);
    case 'Z':
      e = Key(0, kScanTab, kShiftFlagLeftShift);
      return true;
    // rxvt: Shift with the arrows.
    case 'a': e = Ext(kUp, 1 + kModShift); return true;
    case 'b': e = Ext(kDown, 1 + kModShift); return true;
    case 'c': e = Ext(kRight, 1 + kModShift); return true;
    case 'd': e = Ext(kLeft, 1 + kModShift); return true;
    default:
      return false;
  }
}

bool IsFinal(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || b == '$'; }
bool IsParamOrIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x3F && b != '$'; }

// The cursor block by its plain scan code.
const ExtKey* CursorBlockKey(uint8_t scan) {
  static const ExtKey* const kBlock[] = {&kHome, &kUp,   &kPgUp, &kLeft, &kRight,
                                         &kEnd,  &kDown, &kPgDn, &kIns,  &kDel};
  for (const ExtKey* k : kBlock)
    if (k->plain == scan) return k;
  return nullptr;
}

}  // namespace

void ApplyConsoleShiftState(std::vector<KeyEvent>& keys, size_t from, uint8_t state) {
  constexpr uint8_t kShift = 0x01 | 0x10 | 0x20, kCtrl = 0x04 | 0x40 | 0x80;
  int mod = 0;
  if (state & kShift) mod |= kModShift;
  if (state & kCtrl) mod |= kModCtrl;
  if (mod == 0) return;
  for (size_t i = from; i < keys.size(); ++i) {
    KeyEvent& k = keys[i];
    if (k.is_break || k.ch != 0 || k.shift != 0) continue;
    const ExtKey* e = CursorBlockKey(k.scan);
    if (e) k = Ext(*e, 1 + mod);
  }
}

void KeyDecoder::Reset() {
  seq_.clear();
  swallowing_ = false;
  in_string_ = false;
  string_esc_ = false;
  utf8_need_ = 0;
}

void KeyDecoder::Feed(const void* data, size_t n, int64_t now_ms, std::vector<KeyEvent>& out) {
  Tick(now_ms, out);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) Byte(p[i], now_ms, out);
}

void KeyDecoder::Tick(int64_t now_ms, std::vector<KeyEvent>& out) {
  if (!seq_.empty() && now_ms - seq_start_ms_ >= kEscapeTimeMs) {
    KeyEvent e;
    if (seq_.size() == 1) {
      out.push_back(Key(27, kScanEsc));
    } else if (seq_.size() == 2 && AltKey(uint8_t(seq_[1]), e)) {
      out.push_back(e);  // Alt-[ or Alt-O after all
    }
    seq_.clear();
  }
  if (utf8_need_ > 0 && now_ms - utf8_start_ms_ >= kEscapeTimeMs) utf8_need_ = 0;
  // The rest of an over-long sequence comes at once or not at all: a key typed later is a key.
  if (swallowing_ && now_ms - swallow_last_ms_ >= kEscapeTimeMs) swallowing_ = false;
  if (in_string_ && now_ms - string_last_ms_ >= kEscapeTimeMs) in_string_ = string_esc_ = false;
}

void KeyDecoder::Byte(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out) {
  if (in_string_) {
    string_last_ms_ = now_ms;
    if (string_esc_) {
      in_string_ = string_esc_ = false;
      if (b == '\\') return;  // ST
      // Any other ESC ends the string and starts a sequence of its own.
      Byte(0x1B, now_ms, out);
      Byte(b, now_ms, out);
      return;
    }
    if (b == 0x1B) {
      string_esc_ = true;
    } else if (b == 0x07 || b == 0x18 || b == 0x1A) {
      in_string_ = false;  // BEL ends it, CAN and SUB cancel it
    }
    return;
  }
  if (swallowing_) {
    swallow_last_ms_ = now_ms;
    if (IsParamOrIntermediate(b)) return;
    swallowing_ = false;
    if (IsFinal(b)) return;
  }
  if (utf8_need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
      if (--utf8_need_ == 0) {
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (utf8_cp_ >= kMin[utf8_len_]) {
          int c = UnicodeToCp437(utf8_cp_);
          if (c >= 0) out.push_back(Key(uint8_t(c), 0));
        }
      }
      return;
    }
    utf8_need_ = 0;  // broken character: dropped, the byte stands on its own
  }
  if (!seq_.empty()) {
    seq_.push_back(char(b));
    Sequence(b, now_ms, out);
    return;
  }
  if (b == 0x1B) {
    seq_.assign(1, char(b));
    seq_start_ms_ = now_ms;
    return;
  }
  if (b >= 0x80) {
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_need_ = 1;
      utf8_cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_need_ = 2;
      utf8_cp_ = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_need_ = 3;
      utf8_cp_ = b & 0x07;
    } else {
      return;
    }
    utf8_len_ = utf8_need_ + 1;
    utf8_start_ms_ = now_ms;
    return;
  }
  Plain(b, out);
}

void KeyDecoder::Plain(uint8_t b, std::vector<KeyEvent>& out) {
  if (erase_ && b == erase_) {
    out.push_back(Key(8, kScanBackspace));
    return;
  }
  switch (b) {
    case 0x00:
      return;  // Ctrl-Space: no key of the PC keyboard types it
    case 0x08:
    case 0x7F:
      out.push_back(Key(8, kScanBackspace));
      return;
    case 0x09:
      out.push_back(Key(9, kScanTab));
      return;
    case 0x0A:
      out.push_back(Key(10, kScanEnter, kShiftFlagCtrl));  // Ctrl-Enter
      return;
    case 0x0D:
      out.push_back(Key(13, kScanEnter));
      return;
    case 0x1C: {
      KeyEvent e;
      e.is_break = true;
      out.push_back(e);
      return;
    }
    case 0x1D:
      out.push_back(Key(b, 0x1B, kShiftFlagCtrl));
      return;
    case 0x1E:
      out.push_back(Key(b, 0x07, kShiftFlagCtrl));
      return;
    case 0x1F:
      out.push_back(Key(b, 0x0C, kShiftFlagCtrl));
      return;
    default:
      break;
  }
  if (b < 0x20) {
    out.push_back(Key(b, AsciiScan(uint8_t('a' + b - 1)), kShiftFlagCtrl));
    return;
  }
  out.push_back(Key(b, AsciiScan(b)));
}

void KeyDecoder::Sequence(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out) {
  KeyEvent e;
  auto done = [&](bool ok) {
    if (ok) out.push_back(e);
    seq_.clear();
  };
  // A byte that cannot belong to the sequence ends it (dropped) and is typed itself.
  auto broken = [&]() {
    seq_.clear();
    Byte(b, now_ms, out);
  };
  bool control = b < 0x20 || b >= 0x7F;
  if (seq_.size() == 2) {
    // ESC ] and ESC P and ESC _ alone are Alt keys once the escape time runs out.
    if (b == '[' || b == 'O' || b == ']' || b == 'P' || b == '_') return;
    if (b == 0x1B) {
      out.push_back(Key(27, kScanEsc));
      seq_.assign(1, char(b));
      seq_start_ms_ = now_ms;
      return;
    }
    if (!control) return done(AltKey(b, e));
    seq_.clear();
    out.push_back(Key(27, kScanEsc));
    Byte(b, now_ms, out);
    return;
  }
  if (seq_[1] == ']' || seq_[1] == 'P' || seq_[1] == '_') {
    // A byte right behind them: the body of a string sequence.
    seq_.clear();
    in_string_ = true;
    string_esc_ = false;
    string_last_ms_ = now_ms;
    Byte(b, now_ms, out);
    return;
  }
  if (seq_[1] == 'O') {
    if (control) return broken();
    if (seq_.size() == 3 && b >= '1' && b <= '9') return;  // ESC O <modifier> <key>
    int mod = seq_.size() == 4 ? seq_[2] - '0' : 1;
    return done(Ss3Key(b, mod, e));
  }
  // ESC [
  if (seq_.size() == 3 && b == '[') return;  // Linux console: ESC [ [ A .. E
  if (seq_[2] == '[') {
    if (control) return broken();
    if (b >= 'A' && b <= 'E') e = Ext(kF[b - 'A'], 1);
    return done(b >= 'A' && b <= 'E');
  }
  if (IsParamOrIntermediate(b)) {
    if (seq_.size() > kMaxSequence) {
      seq_.clear();
      swallowing_ = true;
      swallow_last_ms_ = now_ms;
    }
    return;
  }
  if (IsFinal(b)) return done(CsiKey(seq_, e));
  broken();
}

}  // namespace machine

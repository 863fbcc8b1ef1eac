// Terminal key sequences to BIOS keystrokes: a state for each place in a sequence, one
// transition per byte, and tables from final bytes to keys. Sequences are matched as they
// arrive, byte by byte, so a sequence split over several reads decodes as one whole read.
#include "edge/keys.h"

#include "edge/terminal_cp437.h"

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
constexpr ExtKey kTab{kScanTab, 0, 0, 0};  // only Shift-Tab comes as a sequence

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

// The sequences' introducers, as the final-byte table below tells which one a row is for.
constexpr uint8_t kFormSs3 = 1;    // ESC O [modifier] final: application mode, VT100 F1-F4
constexpr uint8_t kFormCsi = 2;    // ESC [ parameters final
constexpr uint8_t kFormLinux = 4;  // ESC [ [ final: the Linux console's F1-F5

// What the final byte of a sequence types: an extended key, with the sequence's modifier
// or with one the sequence itself stands for, or a character key.
struct FinalKey {
  uint8_t final;
  uint8_t forms;
  const ExtKey* ext = nullptr;  // null: the character key ch, scan
  int mod = 0;                  // xterm's modifier form fixed by the key; 0: the sequence's
  uint8_t ch = 0, scan = 0;
};

constexpr FinalKey kFinalKeys[] = {
    {'A', kFormSs3 | kFormCsi, &kUp},
    {'B', kFormSs3 | kFormCsi, &kDown},
    {'C', kFormSs3 | kFormCsi, &kRight},
    {'D', kFormSs3 | kFormCsi, &kLeft},
    {'H', kFormSs3 | kFormCsi, &kHome},
    {'F', kFormSs3 | kFormCsi, &kEnd},
    {'P', kFormSs3 | kFormCsi, &kF[0]},
    {'Q', kFormSs3 | kFormCsi, &kF[1]},
    {'R', kFormSs3 | kFormCsi, &kF[2]},
    {'S', kFormSs3 | kFormCsi, &kF[3]},
    {'Z', kFormCsi, &kTab, 1 + kModShift},
    // rxvt: Ctrl with the arrows in the SS3 form, Shift with them in the CSI form.
    {'a', kFormSs3, &kUp, 1 + kModCtrl},
    {'b', kFormSs3, &kDown, 1 + kModCtrl},
    {'c', kFormSs3, &kRight, 1 + kModCtrl},
    {'d', kFormSs3, &kLeft, 1 + kModCtrl},
    {'a', kFormCsi, &kUp, 1 + kModShift},
    {'b', kFormCsi, &kDown, 1 + kModShift},
    {'c', kFormCsi, &kRight, 1 + kModShift},
    {'d', kFormCsi, &kLeft, 1 + kModShift},
    // The keypad in application mode types its characters.
    {'M', kFormSs3, nullptr, 0, '\r', kScanEnter},
    {'X', kFormSs3, nullptr, 0, '=', 0x0D},
    {'j', kFormSs3, nullptr, 0, '*', 0x37},
    {'k', kFormSs3, nullptr, 0, '+', 0x4E},
    {'l', kFormSs3, nullptr, 0, ',', 0x33},
    {'m', kFormSs3, nullptr, 0, '-', 0x4A},
    {'n', kFormSs3, nullptr, 0, '.', 0x53},
    {'o', kFormSs3, nullptr, 0, '/', 0x35},
    {'p', kFormSs3, nullptr, 0, '0', 0x52},
    {'q', kFormSs3, nullptr, 0, '1', 0x4F},
    {'r', kFormSs3, nullptr, 0, '2', 0x50},
    {'s', kFormSs3, nullptr, 0, '3', 0x51},
    {'t', kFormSs3, nullptr, 0, '4', 0x4B},
    {'u', kFormSs3, nullptr, 0, '5', 0x4C},
    {'v', kFormSs3, nullptr, 0, '6', 0x4D},
    {'w', kFormSs3, nullptr, 0, '7', 0x47},
    {'x', kFormSs3, nullptr, 0, '8', 0x48},
    {'y', kFormSs3, nullptr, 0, '9', 0x49},
    {'A', kFormLinux, &kF[0]},
    {'B', kFormLinux, &kF[1]},
    {'C', kFormLinux, &kF[2]},
    {'D', kFormLinux, &kF[3]},
    {'E', kFormLinux, &kF[4]},
};

// The keys of ESC [ n ~ (VT220, xterm, rxvt, Linux console) by n; shifted: the number
// itself stands for a shifted key (rxvt and the Linux console send Shift-F3 .. Shift-F10
// as F13 .. F20).
struct TildeKey {
  int n;
  const ExtKey* key;
  bool shifted = false;
};

constexpr TildeKey kTildeKeys[] = {
    {1, &kHome},  {7, &kHome},  {2, &kIns},   {3, &kDel},   {4, &kEnd},   {8, &kEnd},
    {5, &kPgUp},  {6, &kPgDn},  {11, &kF[0]}, {12, &kF[1]}, {13, &kF[2]}, {14, &kF[3]},
    {15, &kF[4]}, {17, &kF[5]}, {18, &kF[6]}, {19, &kF[7]}, {20, &kF[8]}, {21, &kF[9]},
    {23, &kF[10]}, {24, &kF[11]},
    {25, &kF[2], true}, {26, &kF[3], true}, {28, &kF[4], true}, {29, &kF[5], true},
    {31, &kF[6], true}, {32, &kF[7], true}, {33, &kF[8], true}, {34, &kF[9], true},
};

// The final bytes of the ESC [ n form; rxvt's own finals stand for their modifiers and
// take no parameter of their own.
struct TildeFinal {
  uint8_t final;
  int mod;  // 0: the sequence's
};

constexpr TildeFinal kTildeFinals[] = {
    {'~', 0}, {'$', 1 + kModShift}, {'^', 1 + kModCtrl}, {'@', 1 + kModCtrl + kModShift}};

const FinalKey* FindFinal(uint8_t final, uint8_t form) {
  for (const FinalKey& k : kFinalKeys)
    if (k.final == final && (k.forms & form)) return &k;
  return nullptr;
}

// The key a final-byte row types, given the sequence's own modifier.
KeyEvent Typed(const FinalKey& k, int mod) {
  if (!k.ext) return Key(k.ch, k.scan);
  return Ext(*k.ext, k.mod ? k.mod : mod);
}

// A final byte of the SS3 or the Linux form; false when it is no key.
bool FinalKeyOf(uint8_t final, uint8_t form, int mod, KeyEvent& e) {
  const FinalKey* k = FindFinal(final, form);
  if (k) e = Typed(*k, mod);
  return k != nullptr;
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
  for (const TildeFinal& t : kTildeFinals) {
    if (t.final != final) continue;
    if (np < 1 || (t.mod && np > 1)) return false;
    if (t.mod) mod = t.mod;
    for (const TildeKey& k : kTildeKeys) {
      if (k.n != params[0]) continue;
      if (k.shifted) mod = 1 + ((mod - 1) | kModShift);
      e = Ext(*k.key, mod);
      return true;
    }
    return false;
  }
  return FinalKeyOf(final, kFormCsi, mod, e);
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
  state_ = State::Ground;
  utf8_need_ = 0;
}

void KeyDecoder::Feed(const void* data, size_t n, int64_t now_ms, std::vector<KeyEvent>& out) {
  Tick(now_ms, out);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) Byte(p[i], now_ms, out);
}

void KeyDecoder::Tick(int64_t now_ms, std::vector<KeyEvent>& out) {
  if (state_ == State::Ground || now_ms - mark_ms_ < kEscapeTimeMs) return;
  KeyEvent e;
  switch (state_) {
    case State::Escape:
      out.push_back(Key(27, kScanEsc));
      break;
    case State::CsiEntry:
    case State::Ss3:
    case State::StringEntry:
      if (AltKey(uint8_t(seq_[1]), e)) out.push_back(e);  // Alt-[, Alt-O ... after all
      break;
    default:
      // A partial sequence or character is dropped. The rest of an over-long sequence or
      // of a string comes at once or not at all: a key typed later is a key.
      break;
  }
  seq_.clear();
  state_ = State::Ground;
}

void KeyDecoder::Begin(State s, int64_t now_ms) {
  state_ = s;
  mark_ms_ = now_ms;
}

void KeyDecoder::Finish(bool typed, const KeyEvent& e, std::vector<KeyEvent>& out) {
  if (typed) out.push_back(e);
  seq_.clear();
  state_ = State::Ground;
}

void KeyDecoder::Byte(uint8_t b, int64_t now_ms, std::vector<KeyEvent>& out) {
  const bool control = b < 0x20 || b >= 0x7F;
  KeyEvent e;
  // Each case returns when the byte belongs to the state; a byte that cannot belong to an
  // open sequence ends it (dropped) and breaks out to be typed itself.
  switch (state_) {
    case State::Ground:
      break;
    case State::Escape:
      switch (b) {
        case '[':
          seq_.push_back(char(b));
          state_ = State::CsiEntry;
          return;
        case 'O':
          seq_.push_back(char(b));
          state_ = State::Ss3;
          return;
        case ']':
        case 'P':
        case '_':
          seq_.push_back(char(b));
          state_ = State::StringEntry;
          return;
        case 0x1B:  // the first ESC was the key; the second may start a sequence
          out.push_back(Key(27, kScanEsc));
          Begin(State::Escape, now_ms);
          return;
        default:
          break;
      }
      if (!control) return Finish(AltKey(b, e), e, out);
      Finish(true, Key(27, kScanEsc), out);
      break;
    case State::CsiEntry:
      if (b == '[') {
        seq_.push_back(char(b));
        state_ = State::LinuxF;
        return;
      }
      [[fallthrough]];
    case State::Csi:
      if (IsParamOrIntermediate(b)) {
        seq_.push_back(char(b));
        state_ = State::Csi;
        if (seq_.size() > kMaxSequence) {
          seq_.clear();
          Begin(State::Swallow, now_ms);
        }
        return;
      }
      if (IsFinal(b)) {
        seq_.push_back(char(b));
        return Finish(CsiKey(seq_, e), e, out);
      }
      Finish(false, e, out);
      break;
    case State::LinuxF:
      if (control) {
        Finish(false, e, out);
        break;
      }
      return Finish(FinalKeyOf(b, kFormLinux, 1, e), e, out);
    case State::Ss3:
      if (control) {
        Finish(false, e, out);
        break;
      }
      if (b >= '1' && b <= '9') {  // ESC O <modifier> <key>
        seq_.push_back(char(b));
        state_ = State::Ss3Mod;
        return;
      }
      return Finish(FinalKeyOf(b, kFormSs3, 1, e), e, out);
    case State::Ss3Mod:
      if (control) {
        Finish(false, e, out);
        break;
      }
      return Finish(FinalKeyOf(b, kFormSs3, seq_[2] - '0', e), e, out);
    case State::StringEntry:
      // A byte right behind the opener: the body of a string sequence.
      seq_.clear();
      Begin(State::String, now_ms);
      return Byte(b, now_ms, out);
    case State::String:
      mark_ms_ = now_ms;
      if (b == 0x1B) {
        state_ = State::StringEsc;
      } else if (b == 0x07 || b == 0x18 || b == 0x1A) {
        state_ = State::Ground;  // BEL ends it, CAN and SUB cancel it
      }
      return;
    case State::StringEsc:
      state_ = State::Ground;
      if (b == '\\') return;  // ST
      // Any other ESC ends the string and starts a sequence of its own.
      Byte(0x1B, now_ms, out);
      return Byte(b, now_ms, out);
    case State::Swallow:
      mark_ms_ = now_ms;
      if (IsParamOrIntermediate(b)) return;
      state_ = State::Ground;
      if (IsFinal(b)) return;
      break;
    case State::Utf8:
      if ((b & 0xC0) == 0x80) {
        utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3F);
        if (--utf8_need_ == 0) {
          state_ = State::Ground;
          static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
          if (utf8_cp_ >= kMin[utf8_len_]) {
            int c = UnicodeToCp437(utf8_cp_);
            if (c >= 0) out.push_back(Key(uint8_t(c), 0));
          }
        }
        return;
      }
      utf8_need_ = 0;  // broken character: dropped, the byte stands on its own
      state_ = State::Ground;
      break;
  }
  if (b == 0x1B) {
    seq_.assign(1, char(b));
    Begin(State::Escape, now_ms);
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
    Begin(State::Utf8, now_ms);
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

}  // namespace machine

// Terminal key sequences to BIOS keystrokes: the key lexer's tokens mapped by tables from
// final bytes and numbers to keys. The lexer takes the bytes as they arrive, so a sequence
// split over several reads decodes as one whole read.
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

// ESC [ n ~ and rxvt's forms of it: n names the key; rxvt's finals stand for their
// modifier and take no number of their own.
bool TildeKeyOf(const KeyToken& t, int fixed_mod, int mod, KeyEvent& e) {
  if (t.nparams < 1 || (fixed_mod && t.nparams > 1)) return false;
  if (fixed_mod) mod = fixed_mod;
  for (const TildeKey& k : kTildeKeys) {
    if (k.n != t.params[0]) continue;
    if (k.shifted) mod = 1 + ((mod - 1) | kModShift);
    e = Ext(*k.key, mod);
    return true;
  }
  return false;
}

// A complete ESC [ numbers final sequence; the second number is xterm's modifier.
bool CsiKey(const KeyToken& t, KeyEvent& e) {
  int mod = t.nparams >= 2 ? t.params[1] : 1;
  if (mod < 1 || mod > 16) return false;
  for (const TildeFinal& f : kTildeFinals)
    if (f.final == t.ch) return TildeKeyOf(t, f.mod, mod, e);
  return FinalKeyOf(uint8_t(t.ch), kFormCsi, mod, e);
}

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

namespace {

// Control bytes that are keys of their own; the others are Ctrl and a letter.
struct ControlKey {
  uint8_t byte;
  KeyEvent key;
};

constexpr ControlKey kControlKeys[] = {
    {0x08, {8, kScanBackspace}},
    {0x7F, {8, kScanBackspace}},
    {0x09, {9, kScanTab}},
    {0x0A, {10, kScanEnter, kShiftFlagCtrl}},  // Ctrl-Enter
    {0x0D, {13, kScanEnter}},
    {0x1C, {0, 0, 0, true}},  // Ctrl-\: the break key
    {0x1D, {0x1D, 0x1B, kShiftFlagCtrl}},
    {0x1E, {0x1E, 0x07, kShiftFlagCtrl}},
    {0x1F, {0x1F, 0x0C, kShiftFlagCtrl}},
};

// The lexer's tokens as BIOS keystrokes, appended to out.
class BiosKeys final : public KeySink {
 public:
  BiosKeys(uint8_t erase, std::vector<KeyEvent>& out) : erase_(erase), out_(out) {}

  void Token(const KeyToken& t) override {
    KeyEvent e;
    bool typed = false;
    switch (t.kind) {
      case KeyToken::Kind::kChar: return Char(t.ch);
      case KeyToken::Kind::kEsc: return out_.push_back(Key(27, kScanEsc));
      case KeyToken::Kind::kAlt: typed = AltKey(uint8_t(t.ch), e); break;
      case KeyToken::Kind::kCsi: typed = CsiKey(t, e); break;
      case KeyToken::Kind::kSs3:
        typed = FinalKeyOf(uint8_t(t.ch), kFormSs3, t.nparams >= 2 ? t.params[1] : 1, e);
        break;
      case KeyToken::Kind::kLinuxF: typed = FinalKeyOf(uint8_t(t.ch), kFormLinux, 1, e); break;
      case KeyToken::Kind::kCut:
        // ESC [, ESC O, ESC ] ... left alone are Alt-[, Alt-O, Alt-] ... after all; the
        // rest of a cut sequence is no key the sysop typed.
        typed = t.len == 2 && AltKey(t.bytes[1], e);
        break;
    }
    if (typed) out_.push_back(e);
  }

 private:
  void Char(uint32_t cp) {
    if (cp >= 0x80) {  // typed characters of code page 437 arrive as UTF-8
      int c = UnicodeToCp437(cp);
      if (c >= 0) out_.push_back(Key(uint8_t(c), 0));
      return;
    }
    uint8_t b = uint8_t(cp);
    if (erase_ && b == erase_) return out_.push_back(Key(8, kScanBackspace));
    if (b == 0x00) return;  // Ctrl-Space: no key of the PC keyboard types it
    for (const ControlKey& k : kControlKeys)
      if (k.byte == b) return out_.push_back(k.key);
    if (b < 0x20) return out_.push_back(Key(b, AsciiScan(uint8_t('a' + b - 1)), kShiftFlagCtrl));
    out_.push_back(Key(b, AsciiScan(b)));
  }

  uint8_t erase_;
  std::vector<KeyEvent>& out_;
};

}  // namespace

void KeyDecoder::Feed(const void* data, size_t n, int64_t now_ms, std::vector<KeyEvent>& out) {
  BiosKeys keys(erase_, out);
  lexer_.Feed(static_cast<const uint8_t*>(data), n, now_ms, keys);
}

void KeyDecoder::Tick(int64_t now_ms, std::vector<KeyEvent>& out) {
  BiosKeys keys(erase_, out);
  lexer_.Tick(now_ms, keys);
}

}  // namespace machine

// The terminal key decoder: sequences of xterm, VT220, rxvt and the Linux console to BIOS
// keystrokes, the escape time, split reads and garbage.
#include "edge/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using machine::KeyDecoder;
using machine::KeyEvent;

constexpr uint8_t kS = machine::kShiftFlagLeftShift;
constexpr uint8_t kC = machine::kShiftFlagCtrl;
constexpr uint8_t kA = machine::kShiftFlagAlt;

KeyEvent K(uint8_t ch, uint8_t scan, uint8_t shift = 0) {
  KeyEvent e;
  e.ch = ch;
  e.scan = scan;
  e.shift = shift;
  return e;
}
KeyEvent X(uint8_t scan, uint8_t shift = 0) { return K(0, scan, shift); }

std::string Show(const std::vector<KeyEvent>& v) {
  std::string r;
  char buf[48];
  for (const KeyEvent& e : v) {
    if (e.is_break) {
      r += "[break]";
      continue;
    }
    snprintf(buf, sizeof buf, "[%02X/%02X/%02X]", e.ch, e.scan, e.shift);
    r += buf;
  }
  return r.empty() ? "(none)" : r;
}

std::string Printable(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == 0x1B) {
      r += "ESC";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", c);
      r += b;
    } else {
      r += char(c);
    }
  }
  return r;
}

// Decodes the bytes as they would come with the escape time run out afterwards.
std::vector<KeyEvent> Decode(const std::string& in, size_t chunk = 0) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  if (chunk == 0) chunk = in.size() ? in.size() : 1;
  for (size_t i = 0; i < in.size(); i += chunk)
    d.Feed(in.data() + i, std::min(chunk, in.size() - i), 1000, out);
  d.Tick(1000 + KeyDecoder::kEscapeTimeMs, out);
  return out;
}

struct Case {
  const char* in;
  std::vector<KeyEvent> want;
};

// Extended-key scan codes of the PC keyboard.
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kHome = 0x47, kUp = 0x48, kPgUp = 0x49,
                  kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51,
                  kIns = 0x52, kDel = 0x53;

const std::vector<Case>& Cases() {
  static const std::vector<Case> c = {
      // Cursor keys: xterm normal and application mode.
      {"\x1b[A", {X(kUp)}},
      {"\x1b[B", {X(kDown)}},
      {"\x1b[C", {X(kRight)}},
      {"\x1b[D", {X(kLeft)}},
      {"\x1bOA", {X(kUp)}},
      {"\x1bOD", {X(kLeft)}},
      // Home and End in their xterm, VT220 and rxvt forms.
      {"\x1b[H", {X(kHome)}},
      {"\x1b[F", {X(kEnd)}},
      {"\x1bOH", {X(kHome)}},
      {"\x1bOF", {X(kEnd)}},
      {"\x1b[1~", {X(kHome)}},
      {"\x1b[4~", {X(kEnd)}},
      {"\x1b[7~", {X(kHome)}},
      {"\x1b[8~", {X(kEnd)}},
      {"\x1b[2~", {X(kIns)}},
      {"\x1b[3~", {X(kDel)}},
      {"\x1b[5~", {X(kPgUp)}},
      {"\x1b[6~", {X(kPgDn)}},
      // Function keys: xterm SS3, VT220 tilde forms, the Linux console's ESC [ [.
      {"\x1bOP", {X(kF1)}},
      {"\x1bOS", {X(0x3E)}},
      {"\x1b[11~", {X(kF1)}},
      {"\x1b[15~", {X(0x3F)}},
      {"\x1b[17~", {X(0x40)}},
      {"\x1b[21~", {X(kF10)}},
      {"\x1b[[A", {X(kF1)}},
      {"\x1b[[E", {X(0x3F)}},
      // Shift: xterm's modifier parameter, rxvt's $ and lower-case finals, F13+.
      {"\x1b[1;2A", {X(kUp, kS)}},
      {"\x1b[1;2B", {X(kDown, kS)}},
      {"\x1b[1;2C", {X(kRight, kS)}},
      {"\x1b[1;2D", {X(kLeft, kS)}},
      {"\x1b[1;2H", {X(kHome, kS)}},
      {"\x1b[1;2F", {X(kEnd, kS)}},
      {"\x1b[2;2~", {X(kIns, kS)}},
      {"\x1b[3;2~", {X(kDel, kS)}},
      {"\x1b[5;2~", {X(kPgUp, kS)}},
      {"\x1b[6;2~", {X(kPgDn, kS)}},
      {"\x1bO2A", {X(kUp, kS)}},
      {"\x1b[a", {X(kUp, kS)}},
      {"\x1b[d", {X(kLeft, kS)}},
      {"\x1b[5$", {X(kPgUp, kS)}},
      {"\x1b[8$", {X(kEnd, kS)}},
      {"\x1b[1;2P", {X(0x54, kS)}},
      {"\x1b[25~", {X(0x56, kS)}},  // Shift-F3 as F13
      {"\x1b[34~", {X(0x5D, kS)}},  // Shift-F10 as F20
      {"\x1b[Z", {X(0x0F, kS)}},    // Shift-Tab
      // Ctrl and Alt with the cursor block and function keys.
      {"\x1b[1;5A", {X(0x8D, kC)}},
      {"\x1b[1;5D", {X(0x73, kC)}},
      {"\x1b[5;5~", {X(0x84, kC)}},
      {"\x1bOa", {X(0x8D, kC)}},
      {"\x1b[1;3A", {X(0x98, kA)}},
      {"\x1b[1;9A", {X(0x98, kA)}},  // Meta counts as Alt
      {"\x1b[15;3~", {X(0x6C, kA)}},
      {"\x1b[1;6C", {X(0x74, kS | kC)}},
      // Alt-letters and Alt-digits as ESC + character.
      {"\x1b" "c", {X(0x2E, kA)}},
      {"\x1b" "C", {X(0x2E, kA)}},
      {"\x1bh", {X(0x23, kA)}},
      {"\x1bq", {X(0x10, kA)}},
      {"\x1bl", {X(0x26, kA)}},
      {"\x1bz", {X(0x2C, kA)}},
      {"\x1b" "1", {X(0x78, kA)}},
      // Plain keys with their scan codes.
      {"a", {K('a', 0x1E)}},
      {"Q", {K('Q', 0x10)}},
      {" ", {K(' ', 0x39)}},
      {"\r", {K(13, 0x1C)}},
      {"\t", {K(9, 0x0F)}},
      {"\x7f", {K(8, 0x0E)}},
      {"\x08", {K(8, 0x0E)}},
      {"\x03", {K(3, 0x2E, kC)}},  // Ctrl-C is an ordinary key
      {"\x1bOM", {K(13, 0x1C)}},   // keypad Enter
      // Typed characters of code page 437 arrive as UTF-8.
      {"\xc3\xa9", {K(0x82, 0)}},
      {"\xe2\x96\x91", {K(0xB0, 0)}},
      // Ctrl-\ is the break key.
      {"\x1c", {KeyEvent{0, 0, 0, true}}},
      // Several keys in one read.
      {"ab\x1b[A\x1b[1;2Bc", {K('a', 0x1E), K('b', 0x30), X(kUp), X(kDown, kS), K('c', 0x2E)}},
  };
  return c;
}

TEST(KeyDecoder, DecodesEachSequenceWholeAndSplitAtEveryByte) {
  for (const Case& c : Cases()) {
    std::string in = c.in;
    EXPECT_EQ(Show(Decode(in)), Show(c.want)) << Printable(in);
    EXPECT_EQ(Show(Decode(in, 1)), Show(c.want)) << Printable(in) << " byte by byte";
    // Every split into two reads at the same moment.
    for (size_t cut = 1; cut < in.size(); ++cut) {
      KeyDecoder d;
      std::vector<KeyEvent> out;
      d.Feed(in.data(), cut, 1000, out);
      d.Feed(in.data() + cut, in.size() - cut, 1000 + KeyDecoder::kEscapeTimeMs - 1, out);
      d.Tick(5000, out);
      EXPECT_EQ(Show(out), Show(c.want)) << Printable(in) << " cut at " << cut;
    }
  }
}

TEST(KeyDecoder, LoneEscIsTheEscKeyOnceTheEscapeTimeRunsOut) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  d.Feed("\x1b", 1, 100, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.Pending());
  d.Tick(100 + KeyDecoder::kEscapeTimeMs - 1, out);
  EXPECT_TRUE(out.empty());
  d.Tick(100 + KeyDecoder::kEscapeTimeMs, out);
  EXPECT_EQ(Show(out), Show({K(27, 0x01)}));
  EXPECT_FALSE(d.Pending());

  // Bytes after the escape time are keys of their own, not the rest of a sequence.
  out.clear();
  d.Feed("\x1b", 1, 1000, out);
  d.Feed("[A", 2, 1000 + KeyDecoder::kEscapeTimeMs, out);
  EXPECT_EQ(Show(out), Show({K(27, 0x01), K('[', 0x1A), K('A', 0x1E)}));

  // The escape time counts from a sequence's last byte: one whose bytes come a little
  // slower than that in all (a slow serial line, a laggy link) is still one key.
  out.clear();
  for (int i = 0; i < 4; ++i) d.Feed(&"\x1b[1~"[i], 1, 1500 + i * 40, out);
  EXPECT_EQ(Show(out), Show({X(kHome)}));

  // ESC ESC: the first is the Esc key, the second waits.
  out.clear();
  d.Feed("\x1b\x1b", 2, 2000, out);
  d.Tick(2000 + KeyDecoder::kEscapeTimeMs, out);
  EXPECT_EQ(Show(out), Show({K(27, 0x01), K(27, 0x01)}));

  // ESC [ left alone is Alt-[ (likewise the openers of string replies: Alt-], Alt-P,
  // Alt-minus), and ESC followed by a control byte is Esc and that key.
  EXPECT_EQ(Show(Decode("\x1b[")), Show({X(0x1A, kA)}));
  EXPECT_EQ(Show(Decode("\x1b]")), Show({X(0x1B, kA)}));
  EXPECT_EQ(Show(Decode("\x1bP")), Show({X(0x19, kA)}));
  EXPECT_EQ(Show(Decode("\x1b_")), Show({X(0x82, kA)}));
  EXPECT_EQ(Show(Decode("\x1b\r")), Show({K(27, 0x01), K(13, 0x1C)}));
}

TEST(KeyDecoder, DropsGarbageAndTypesWhatFollows) {
  const char* kDropped[] = {
      "\x1b[99~",          // no such key
      "\x1b[?1;2c",        // a terminal's reply, not a key
      "\x1b[<0;10;5M",     // a mouse report
      "\x1b[1;99A",        // modifier out of range
      "\x1b[123456A",      // parameter too long
      "\x1b[1;2;3;4;5A",   // too many parameters
      "\x1b[[Z",           // Linux console form with no key
      "\x1bO~",            // SS3 with no key
      "\x1b[200~",         // bracketed paste marker
      "\x1b]11;rgb:0000/0000/0000\x07",  // string replies: OSC ended by BEL,
      "\x1b]0;title\x1b\\",      // by ST,
      "\x1bP1$r0;1m\x1b\\",      // DCS,
      "\x1b_Gi=1;OK\x1b\\",      // APC,
      "\x1b]52;c;YWJj\x18",        // cancelled by CAN
      "\xff\xfe",          // bytes that start no UTF-8 character
      "\xc0\xaf",          // overlong UTF-8
      "\xe2\x28\xa1",      // broken UTF-8: the ( survives below
      "\xe2\x98\x83",      // a character code page 437 does not have
  };
  for (const char* g : kDropped) {
    std::string in = std::string(g) + "x";
    std::vector<KeyEvent> out = Decode(in);
    std::vector<KeyEvent> want = {K('x', 0x2D)};
    if (in == std::string("\xe2\x28\xa1x")) want.insert(want.begin(), K('(', 0x0A));
    EXPECT_EQ(Show(out), Show(want)) << Printable(in);
  }

  // An endless parameter string is swallowed to its final byte, with bounded memory.
  std::string flood = "\x1b[" + std::string(100000, '1') + ";" + std::string(5000, '2') + "A";
  EXPECT_EQ(Show(Decode(flood + "x")), Show({K('x', 0x2D)}));
  // One whose rest never comes does not eat a key typed after the escape time.
  KeyDecoder d;
  std::vector<KeyEvent> out;
  std::string cut = "\x1b[" + std::string(100, '1');
  d.Feed(cut.data(), cut.size(), 0, out);
  EXPECT_TRUE(d.Pending());
  d.Feed("q", 1, 10, out);  // within the escape time: still the sequence's final byte
  d.Feed(cut.data(), cut.size(), 20, out);
  d.Feed("a", 1, 20 + KeyDecoder::kEscapeTimeMs, out);
  d.Feed(cut.data(), cut.size(), 500, out);
  d.Tick(500 + KeyDecoder::kEscapeTimeMs, out);
  EXPECT_FALSE(d.Pending());
  d.Feed("b", 1, 600, out);
  EXPECT_EQ(Show(out), Show({K('a', 0x1E), K('b', 0x30)}));

  // A string reply cut off by a pause does not eat a key typed after it; an ESC that is
  // not ST inside one ends it and starts a key of its own.
  out.clear();
  d.Feed("\x1b]11;rgb:00", 12, 1000, out);
  EXPECT_TRUE(d.Pending());
  d.Feed("z", 1, 1000 + KeyDecoder::kEscapeTimeMs, out);
  EXPECT_EQ(Show(out), Show({K('z', 0x2C)}));
  EXPECT_EQ(Show(Decode("\x1bPdata\x1b[Aw")), Show({X(kUp), K('w', 0x11)}));

  // A control byte breaks a sequence off and is typed itself.
  EXPECT_EQ(Show(Decode("\x1b[1\x03y")), Show({K(3, 0x2E, kC), K('y', 0x15)}));
  EXPECT_EQ(Show(Decode("\x1bO\x1b[A")), Show({X(kUp)}));
}

TEST(KeyDecoder, EraseCharacterOfTheTerminalIsBackspace) {
  KeyDecoder d;
  d.SetEraseChar(0x15);  // a terminal configured with ^U as erase
  std::vector<KeyEvent> out;
  d.Feed("\x15", 1, 0, out);
  EXPECT_EQ(Show(out), Show({K(8, 0x0E)}));
}

TEST(ConsoleShiftState, LinuxConsoleModifiersApplyToTheCursorBlockOnly) {
  struct Row {
    uint8_t state;
    KeyEvent in, want;
  };
  const Row rows[] = {
      {0x01, X(kUp), X(kUp, kS)},          // Shift held
      {0x10, X(kPgUp), X(kPgUp, kS)},      // left Shift
      {0x20, X(kDel), X(kDel, kS)},        // right Shift
      {0x01, X(kEnd), X(kEnd, kS)},
      {0x01, X(kIns), X(kIns, kS)},
      {0x04, X(kLeft), X(0x73, kC)},       // Ctrl
      {0x00, X(kUp), X(kUp)},              // nothing held
      {0x01, K('a', 0x1E), K('a', 0x1E)},  // characters keep their own case
      {0x01, X(kF1), X(kF1)},              // function keys are not in the block
      {0x04, X(kUp, kS), X(kUp, kS)},      // a key with its modifiers already stays
  };
  for (const Row& r : rows) {
    std::vector<KeyEvent> v = {K('z', 0x2C), r.in};
    machine::ApplyConsoleShiftState(v, 1, r.state);
    EXPECT_EQ(Show(v), Show({K('z', 0x2C), r.want})) << int(r.state);
  }
}

}  // namespace

// The key lexer on its own: what it cuts out of a terminal's bytes, whole and split at
// every byte, with pauses against the escape time; cut sequences, the sequence limit,
// broken UTF-8, numbers of CSI and SS3 sequences, string replies.
#include "edge/key_lexer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using machine::KeyLexer;
using machine::KeySink;
using machine::KeyToken;
using K = KeyToken::Kind;

// Spells bytes out for comparison: ESC by name, other bytes outside 0x20 to 0x7E in hex, the rest
// as themselves. The bytes 1B 5B 31 come back as "ESC[1".
std::string Visible(const uint8_t* p, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    char b[8];
    if (p[i] == 0x1B) r += "ESC";
    else if (p[i] < 0x20 || p[i] > 0x7E) snprintf(b, sizeof b, "\\x%02X", p[i]), r += b;
    else r += char(p[i]);
  }
  return r;
}

// The tokens as a line of text: "c:61" a character, "esc", "alt:x", "csi:A/1,5" (final and
// numbers), "ss3:P", "linux:A", "cut:ESC[1".
class Recorder final : public KeySink {
 public:
  // Characters, Esc, Alt and cuts are finished inside the switch and return; CSI, SS3 and Linux
  // console keys break out to the shared tail, which adds the final character and the numbers.
  void Token(const KeyToken& t) override {
    char b[32];
    if (!text.empty()) text += ' ';
    switch (t.kind) {
      case K::kChar: snprintf(b, sizeof b, "c:%X", unsigned(t.ch)), text += b; return;
      case K::kEsc: text += "esc"; return;
      case K::kAlt: text += "alt:" + std::string(1, char(t.ch)); return;
      case K::kCsi: text += "csi:"; break;
      case K::kSs3: text += "ss3:"; break;
      case K::kLinuxF: text += "linux:"; break;
      case K::kCut: text += "cut:" + Visible(t.bytes, t.len); return;
    }
    text += char(t.ch);
    // The first number follows a slash, later ones a comma: ESC [ ; 2 H gives csi:H/0,2, the
    // number left empty counting as 0, and ESC [ A, without numbers, just csi:A.
    for (int i = 0; i < t.nparams; ++i) text += (i ? "," : "/") + std::to_string(t.params[i]);
  }
  std::string text;
};

// Bytes with pauses: "|" in the input stands for a pause longer than the escape time.
std::string Lex(const std::string& in, KeyLexer::Options o, size_t chunk) {
  KeyLexer lx(o);
  Recorder r;
  int64_t now = 1000;
  std::string piece;
  // Hands the collected piece over in steps of chunk bytes, all at the same time, so splitting
  // alone cannot run out the escape time. chunk must be at least 1, or the loop would not advance.
  auto feed = [&] {
    for (size_t i = 0; i < piece.size(); i += chunk) {
      size_t n = std::min(chunk, piece.size() - i);
      lx.Feed(reinterpret_cast<const uint8_t*>(piece.data()) + i, n, now, r);
    }
    piece.clear();
  };
  for (char c : in) {
    if (c != '|') {
      piece += c;
      continue;
    }
    // The bytes before the mark are fed at the old time; then the clock moves by exactly the
    // escape time, so Tick runs right on the last byte's deadline.
    feed();
    now += KeyLexer::kEscapeTimeMs;
    lx.Tick(now, r);
  }
  feed();
  // Input may end inside a sequence: Cut hands out what still waits, and nothing may be pending
  // after it.
  lx.Cut(r);
  EXPECT_FALSE(lx.Pending());
  return r.text;
}

// opt keeps its defaults except in the last two rows, which turn off UTF-8 (first value) and
// escapes (second).
struct Case {
  const char* what;
  std::string in;
  const char* tokens;
  KeyLexer::Options opt = {};
};

TEST(KeyLexer, CutsKeysOutOfTheBytesWholeAndSplitAtEveryByte) {
  const std::string flood(40, '1');
  // Some literals are split because a hex escape takes in every hex digit after it: "\xaf" "a" is
  // two characters, but joined it would be the single escape \xafa.
  const Case cases[] = {
      {"characters and controls", "a\r\x7f", "c:61 c:D c:7F"},
      {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "c:E9 c:20AC c:1F600"},
      {"invalid UTF-8: overlong, surrogate, past U+10FFFF, bad leads, strays",
       "\xc0\xaf" "a\xed\xa0\x80" "b\xf4\x90\x80\x80" "c\xf5\xff\x80" "d", "c:61 c:62 c:63 c:64"},
      {"a broken character: the byte that broke it stands", "\xe2\x28\xa1x", "c:28 c:78"},
      {"a UTF-8 character cut by a pause still arrives whole", "\xe2|\x96|\x88", "c:2588"},
      {"a lone Esc after a pause", "\x1b|x", "esc c:78"},
      {"Esc Esc, Esc and a control, Esc and a character above ASCII", "\x1b\x1b\r\x1b\xc3\xa9",
       "esc esc c:D esc c:E9"},
      {"Esc and a printable character is Alt", "\x1bx\x1b" "1", "alt:x alt:1"},
      {"CSI with its numbers", "\x1b[A\x1b[1;5D\x1b[15~\x1b[;2H\x1b[5$",
       "csi:A csi:D/1,5 csi:~/15 csi:H/0,2 csi:$/5"},
      {"SS3 and its modifier digit", "\x1bOP\x1bO5A", "ss3:P ss3:A/1,5"},
      {"the Linux console's F1", "\x1b[[A", "linux:A"},
      {"cut sequences are handed back as they came", "\x1b[1|\x1bO|\x1b[[|\x1b]|",
       "cut:ESC[1 cut:ESCO cut:ESC[[ cut:ESC]"},
      {"the escape time counts from the last byte", "\x1b[1;5|A", "cut:ESC[1;5 c:41"},
      {"replies, markers, colons, intermediates: never keys", "\x1b[?1;2c\x1b[<0;3;4M\x1b[1:2A\x1b[ qz",
       "c:7A"},
      {"DECRPM's $ does not end a reply early", "\x1b[?2004;2$yz", "c:7A"},
      {"too many numbers, too many digits", "\x1b[1;2;3;4;5A\x1b[123456Az", "c:7A"},
      {"a sequence over the limit is dropped to its end", "\x1b[" + flood + "~z", "c:7A"},
      {"and not handed back when cut", "\x1b[" + flood + "|z", "c:7A"},
      {"a control breaks a sequence off and is typed", "\x1b[1\x03y\x1bO\x1b[A",
       "c:3 c:79 csi:A"},
      {"string replies: OSC with BEL, with ST, DCS, CAN", "\x1b]11;rgb:0/0/0\x07\x1b]0;t\x1b\\"
       "\x1bP1$r0m\x1b\\\x1b_x\x18z", "c:7A"},
      {"an ESC in a string that is not ST starts a sequence", "\x1bPdata\x1b[Aw", "csi:A c:77"},
      {"a string cut by a pause: handed back when plain text", "\x1bPab|\x1b]a\x01|z",
       "cut:ESCPab c:7A"},
      {"without UTF-8 every byte above 127 is a character", "\x82\x1b[\xdb",
       "c:82 c:DB", {false, true}},
      {"without escapes ESC is a control", "\x1b[A", "c:1B c:5B c:41", {true, false}},
  };
  for (const Case& c : cases) {
    size_t longest = c.in.size() ? c.in.size() : 1;
    EXPECT_EQ(c.tokens, Lex(c.in, c.opt, longest)) << c.what;
    EXPECT_EQ(c.tokens, Lex(c.in, c.opt, 1)) << c.what << " (byte by byte)";
  }
}

TEST(KeyLexer, EscapeTimeAndDeadline) {
  KeyLexer lx;
  Recorder r;
  const uint8_t esc = 0x1B, bracket = '[';
  lx.Feed(&esc, 1, 100, r);
  EXPECT_TRUE(lx.Pending());
  EXPECT_EQ(100 + KeyLexer::kEscapeTimeMs, lx.DeadlineMs());
  lx.Feed(&bracket, 1, 100 + KeyLexer::kEscapeTimeMs - 1, r);  // in time: one sequence
  // With an escape time of T, the bracket fed at 99 + T moves the deadline from 100 + T to 99 +
  // 2T. So the Tick at the old deadline yields nothing, and the one exactly at the new deadline
  // yields the cut.
  lx.Tick(100 + KeyLexer::kEscapeTimeMs, r);
  EXPECT_EQ("", r.text);
  lx.Tick(100 + 2 * KeyLexer::kEscapeTimeMs - 1, r);
  EXPECT_EQ("cut:ESC[", r.text);
  EXPECT_FALSE(lx.Pending());
  // A byte fed after the escape time ran out is a key of its own.
  r.text.clear();
  lx.Feed(&esc, 1, 1000, r);
  // No Tick comes between: Feed itself has to notice that the Esc has waited its full time and
  // give it out before taking the bracket.
  lx.Feed(&bracket, 1, 1000 + KeyLexer::kEscapeTimeMs, r);
  lx.Cut(r);
  EXPECT_EQ("esc c:5B", r.text);
}

}  // namespace

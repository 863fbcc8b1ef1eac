// The line editor driven by the caller's keys, checked on the bytes the caller receives
// and on the resulting text.
#include "doorkit/line_editor.h"

#include "door_fixture.h"

namespace {
// One step of the cursor to the left, four bytes on the line; the expected outputs below count
// columns in these steps.
const std::string L = "\x1b[1D";
std::string Rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

class LineEditorTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    FakeLine::Install();
  }
  // The keys are queued before the call because DoorEditLine returns only when editing is over, so
  // each script closes with Enter or Escape. Clearing what was sent leaves just the bytes of this
  // edit in the result, while text carries the initial value in and the edited one out.
  std::string Edit(const std::string& keys, ShortStr& text, int maxLen, bool upper = false,
                   char fill = ' ') {
    FakeLine::Type(keys);
    FakeLine::sent.clear();
    DoorEditLine(text, uint8_t(maxLen), false, upper, fill);
    return FakeLine::sent;
  }
};

TEST_F(LineEditorTest, EmptyFieldTypedAndAccepted) {
  ShortStr t;
  std::string out = Edit("abc\r", t, 36);
  EXPECT_EQ(t, "abc");
  // The field is first drawn as 36 fill characters and the cursor brought back over them; on Enter
  // the 33 columns after "abc" are blanked before the line end.
  EXPECT_EQ(out, std::string(36, ' ') + Rep(L, 36) + "abc" + std::string(33, ' ') + "\r\n");
  EXPECT_FALSE(DoorState.EditCancelled);
}

struct EditCase {
  const char* name;
  const char* initial;
  int maxLen;
  std::string keys;
  const char* result;
};

TEST_F(LineEditorTest, KeyScripts) {
  const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kHome = "\x1b[H", kEnd = "\x1b[K";
  // Typing overwrites: after "abc" and two steps left the cursor stands on 'b', so 'X' gives
  // "aXc". Backspace removes the character before the cursor, so "abcd" and two steps left lose
  // 'b'. In a full field of 3, 'd' replaces 'c'. Literals are split after \x02 and \x7f because a
  // following 'b' would be read as another hex digit.
  const EditCase cases[] = {
      {"full field replaces last", "", 3, "abcd\r", "abd"},
      {"overwrite after moving left", "", 10, "abc" + kLeft + kLeft + "X\r", "aXc"},
      {"backspace at end", "", 10, "abc\b\r", "ab"},
      {"backspace inside", "", 10, "abcd" + kLeft + kLeft + "\b\r", "acd"},
      {"backspace and left at 0 do nothing", "", 10, std::string("\b") + kLeft + "x\r", "x"},
      {"home then type", "", 10, "abc" + kHome + "Z\r", "Zbc"},
      {"end after home", "", 10, "abc" + kHome + kEnd + "d\r", "abcd"},
      {"right passes characters", "", 10, "abc" + kHome + kRight + "Q\r", "aQc"},
      {"code 127 is a character", "", 10, "abc" + kHome + "\x7f" "\r", "\x7f" "bc"},
      {"initial text cut to maxLen", "abcdef", 4, "\r", "abcd"},
      {"typing after initial text appends", "ab", 10, "c\r", "abc"},
      {"control keys ignored", "", 10, "a\x01\x02" "b\r", "ab"},
      {"up and down ignored", "", 10, std::string("a\x1b[A\x1b[B") + "b\r", "ab"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShortStr t = c.initial;
    Edit(c.keys, t, c.maxLen);
    EXPECT_EQ(t.Str(), std::string(c.result));
  }
}

TEST_F(LineEditorTest, EscapeRestoresEntryTextAndReportsCancel) {
  ShortStr t = "old";
  // The closing escape has nothing behind it, so it is read as Escape and not as the start of a
  // cursor sequence. The tail checked below is 22 bytes: three left steps of four bytes, "old",
  // the 5 blanks that fill the field of 8, and the line end.
  std::string out = Edit("xyz\x1b", t, 8);
  EXPECT_EQ(t, "old");
  EXPECT_TRUE(DoorState.EditCancelled);
  // Back to the start of the field, the entry text, blanks over the rest, line end.
  EXPECT_EQ(out.substr(out.size() - (3 * 4 + 3 + 5 + 2)), Rep(L, 3) + "old" + "     " + "\r\n");
}

TEST_F(LineEditorTest, UpperCasesOnlyAsciiLetters) {
  ShortStr t;
  // The byte 0x84 lies outside ASCII and must pass unchanged, while the letters on both sides of
  // it are raised.
  Edit("ab1\x84z\r", t, 10, true);
  EXPECT_EQ(t.Str(), "AB1\x84Z");
}

TEST_F(LineEditorTest, DeleteRedrawsAndKeepsCursor) {
  // Editing starts behind the initial text, so Home and Right put the cursor at column 1. The
  // redraw steps back to 0, writes "a", "cd" and the fill up to column 4, and three left steps
  // return to column 1.
  ShortStr t = "abcd";
  // Cursor after "abcd"; Home, Right, Del removes "b": LEFT, "a", "cd", fill, LEFT x3.
  // The caller has no Delete key; the sysop's keyboard has.
  FakeLine::sent.clear();
  PressKey(0, 0x47);  // local Home
  PressKey(0, 0x4D);  // local Right
  PressKey(0, 0x53);  // local Delete
  PressKey(13, 0x1C);
  DoorEditLine(t, 10, false, false, '.');
  EXPECT_EQ(t, "acd");
  std::string out = FakeLine::sent;
  std::string expect_del = L + "a" + "cd" + "." + Rep(L, 3);
  EXPECT_NE(out.find(expect_del), std::string::npos) << out;
}
}  // namespace

namespace {
// Local keystrokes: a character, or kExt followed by a scan code for an extended key.
constexpr char kExt = '\x01';

// The inherited set-up still installs the line, so the redraw sent to the caller can be checked
// although the keys are typed locally.
class LineEditorLocalKeysTest : public LineEditorTest {
 protected:
  std::string EditLocal(const std::string& keys, ShortStr& text, int maxLen) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kExt)
        PressKey(0, uint8_t(keys[++i]));
      else
        PressKey(uint8_t(keys[i]));
    }
    FakeLine::sent.clear();
    DoorEditLine(text, uint8_t(maxLen), false, false, '.');
    return FakeLine::sent;
  }
};

TEST_F(LineEditorLocalKeysTest, DeleteAndKeysOutsideTheTable) {
  const std::string kHome = "\x01\x47", kEnd = "\x01\x4F", kDel = "\x01\x53",
                    kPgUp = "\x01\x49", kLeft = "\x01\x4B";
  struct Case {
    const char* name;
    const char* initial;
    std::string keys;
    std::string result;
    // A redraw starts one column before the cursor if there is one. Deleting 'c' in "abcd" at
    // column 2 steps back, sends "bd." up to column 4 and returns two columns; at column 0 there
    // is no step back. PgUp has no editing function here, so its key code, 0x49 plus 0x80, lands
    // in the text as 0xC9.
    std::string drawn;  // what the key under test sends, "" to skip the check
  } cases[] = {
      {"delete at 0 redraws the rest", "abc", kHome + kDel + "\r", "bc",
       "bc." + Rep(L, 3)},
      {"delete at the end removes nothing", "abc", kDel + "\r", "abc", L + "c." + L},
      {"delete on an empty field does nothing", "", kDel + "x\r", "x", ""},
      {"delete inside", "abcd", kLeft + kLeft + kDel + "\r", "abd", L + "bd." + Rep(L, 2)},
      {"end at the end does nothing", "ab", kEnd + "\r", "ab", ""},
      {"PgUp is typed as a character", "", "a" + kPgUp + "\r", "a\xc9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left over from an earlier case would otherwise be read first and shift this script.
    ClearKeys();
    ShortStr t = c.initial;
    std::string out = EditLocal(c.keys, t, 10);
    EXPECT_EQ(t.Str(), c.result);
    if (!c.drawn.empty()) {
      // The output also holds the first drawing of the field and the line end, so the expected
      // bytes are searched for inside it rather than compared with the whole.
      EXPECT_NE(out.find(c.drawn), std::string::npos) << out;
    }
  }
}
}  // namespace

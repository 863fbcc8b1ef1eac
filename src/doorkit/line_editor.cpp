// Overwrite-mode line editing on top of GetKey and DoorWrite.
#include "doorkit/line_editor.h"

#include "doorkit/door_state.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"

namespace {
const ShortStr& Left() {
  static const ShortStr s = ShortStr::Char(27) + "[1D";
  return s;
}
void WriteLeft(int n) {
  for (int i = 0; i < n; ++i) DoorWrite(Left());
}
void WriteRepeat(char c, int n) {
  for (int i = 0; i < n; ++i) DoorWrite(ShortStr::Char(c));
}
// Sends each character of s[from, to) in a write of its own, so a typed @TIME@ shows as it stands
// instead of being expanded by DoorWrite.
void WriteChars(const ShortStr& s, int from, int to) {
  for (int i = from; i < to; ++i) DoorWrite(ShortStr::Char(s[i]));
}
}  // namespace

// Edits a copy in work and stores it in text only on Enter; Esc leaves text as it was after the
// optional clear and the cut to maxLen. Throughout the loop cur is both the index into work and
// the cursor's column in the field, from 0 to work's length, so each branch must leave the screen
// cursor at cur.
void DoorEditLine(ShortStr& text, uint8_t maxLen, bool clear, bool upper, char fill) {
  ShortStr work;
  DoorState.EditCancelled = false;
  if (clear) text.Clear();
  if (text.Length() > maxLen) text.Truncate(maxLen);
  int cur = 0;
  if (text.Empty()) {
    WriteRepeat(fill, maxLen);
    WriteLeft(maxLen);
  } else {
    work = text;
    DoorWrite(text);
    WriteRepeat(fill, maxLen - text.Length());
    WriteLeft(maxLen - text.Length());
    cur = work.Length();
  }

  for (;;) {
    KeyCode key = GetKey();
    int len = work.Length();
    if (key == 13) {
      text = work;
      // Rewriting the tail moves the cursor to the end of the text, so the blanks then land
      // exactly on the fill characters.
      WriteChars(work, cur, len);
      WriteRepeat(' ', maxLen - len);
      break;
    }
    if (key == 27) {
      DoorState.EditCancelled = true;
      WriteLeft(cur);
      DoorWrite(text);
      WriteRepeat(' ', maxLen - text.Length());
      break;
    }
    switch (key) {
      case 8:
        if (cur == 0) break;
        if (cur == len) {
          work.Truncate(len - 1);
          DoorWrite(Left() + fill + Left());
          --cur;
        } else {
          // With "ABCD", cur 2 and maxLen 6: work becomes "ACD", two steps left reach column 0,
          // three letters and three fills end at column 6, and five steps left stop at the new
          // cur, 1.
          work.Delete(cur - 1, 1);
          --cur;
          WriteLeft(cur + 1);
          DoorWrite(work);
          WriteRepeat(fill, maxLen - work.Length());
          WriteLeft(maxLen - cur);
        }
        break;
      case kKeyLeft:
        if (cur > 0) {
          --cur;
          DoorWrite(Left());
        }
        break;
      case kKeyRight:
        if (cur < len) {
          DoorWrite(ShortStr::Char(work[cur]));
          ++cur;
        }
        break;
      case kKeyDel:
        if (len == 0) break;
        // At column 0 there is no room for the step left that the other branch begins with.
        if (cur == 0) {
          work.Delete(0, 1);
          WriteChars(work, 0, work.Length());
          DoorWrite(ShortStr::Char(fill));
          WriteLeft(work.Length() + 1);
        } else {
          work.Delete(cur, 1);  // nothing when the cursor is at the end
          DoorWrite(Left());
          WriteChars(work, cur - 1, work.Length());
          DoorWrite(ShortStr::Char(fill));
          // With "ABCD" and cur 1, "ACD" and one fill are drawn from column 0 to column 4, and 3 -
          // 1 + 1 = 3 steps left return to column 1.
          WriteLeft(work.Length() - cur + 1);
        }
        break;
      case kKeyHome:
        if (cur > 0) {
          WriteLeft(cur);
          cur = 0;
        }
        break;
      case kKeyEnd:
        if (cur < len) {
          WriteChars(work, cur, len);
          cur = len;
        }
        break;
      // Caught here because their codes are above 31 and the default branch would store them as
      // characters.
      case kKeyUp:
      case kKeyDown:
        break;
      default: {
        if (key < 32) break;
        char c = char(key);
        if (upper) c = UpCase(c);
        if (len < maxLen) {
          if (cur == len)
            work.Append(c);
          else
            work.Set(cur, c);
          ++cur;
          DoorWrite(ShortStr::Char(c));
        } else if (cur < len) {
          work.Set(cur, c);
          ++cur;
          DoorWrite(ShortStr::Char(c));
        } else {
          // The field is full and the cursor stands behind it: further keys replace the last
          // character, and cur stays at len.
          DoorWrite(Left());
          work.Set(len - 1, c);
          DoorWrite(ShortStr::Char(c));
        }
      }
    }
  }
  DoorNewLine();
}

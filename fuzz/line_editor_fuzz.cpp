// The line editor with any key sequence from the caller. The first bytes choose the field
// width, the flags, the fill character and the initial text; the rest are the caller's
// keys, with an Enter after them. The variable and the cancel flag must be what a plain
// model of the editing rules (overwrite, never insert; the cursor within the text) gives
// for the keys GetKey makes of those bytes, the text never longer than the field, and the
// door must not end while there are keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "caller_line.h"
#include "door_fuzz.h"
#include "doorkit/door_state.h"
#include "doorkit/key_input.h"
#include "doorkit/line_editor.h"
#include "support/ram_drive.h"
#include "platform/crt.h"

namespace {

std::deque<uint8_t> g_typed;

[[noreturn]] void Fail(const char* what, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "line_editor_fuzz: %s\n  want: %s\n  got:  %s\n", what, want.c_str(),
               got.c_str());
  std::abort();
}

struct EditModel {
  std::string text;  // the variable after the start's cut
  std::string work;
  size_t cursor = 0;
  size_t max;
  bool upper;
  bool done = false, cancelled = false;

  EditModel(std::string initial, size_t maxLen, bool clear, bool up) : max(maxLen), upper(up) {
    if (clear) initial.clear();
    if (initial.size() > max) initial.resize(max);
    text = work = initial;
    cursor = work.size();
  }

  void Key(int k) {
    if (done) return;
    if (k == 13) {
      text = work;
      done = true;
    } else if (k == 27) {
      done = cancelled = true;
    } else if (k == 8) {
      if (cursor > 0) work.erase(--cursor, 1);
    } else if (k == kKeyHome) {
      cursor = 0;
    } else if (k == kKeyLeft) {
      if (cursor > 0) --cursor;
    } else if (k == kKeyRight) {
      if (cursor < work.size()) ++cursor;
    } else if (k == kKeyEnd) {
      cursor = work.size();
    } else if (k == kKeyDel) {
      if (cursor < work.size()) work.erase(cursor, 1);
    } else if (k >= 32 && k != kKeyUp && k != kKeyDown) {
      char c = char(k);
      if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
      if (cursor < work.size()) {
        work[cursor++] = c;
      } else if (work.size() < max) {
        work += c;
        ++cursor;
      } else {
        work.back() = c;  // a full field: the last character is replaced
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The macros of the echoed text (a caller may type @CONFNAME@) look their host files up
  // on drive C:, here an empty RAM drive: the 21 tries on a missing file cost no system
  // calls. The real file path is fuzzed by the records and screen file targets.
  static bool up = (StartDoorForFuzzing(), MapRamDrive(2), true);
  (void)up;
  if (size < 4 || size > 512) return 0;
  const uint8_t maxLen = uint8_t(1 + data[0] % 80);
  const bool clear = data[1] & 1, upper = data[1] & 2;
  const char fill = char(data[2]);
  const size_t initLen = data[3] % 100;
  data += 4;
  size -= 4;
  size_t n0 = initLen < size ? initLen : size;
  std::string initial(reinterpret_cast<const char*>(data), n0);
  data += n0;
  size -= n0;
  // Enough keys to fill half the widest field and edit it; a full field comes from the
  // initial text (up to 99 characters). An edit in the middle shows the rest of the line
  // again, so more keys would only cost more of the same.
  if (size > 48) size = 48;

  ResetDoorStateForTests();
  UseCallerLine();
  DoorState.AnsiOn = true;
  // A 0 byte is no key and gives away a time slice (up to a tenth of a virtual second)
  // without restarting the period: the limit outlasts an input of zeros.
  DoorState.IdleLimitSecs = 120;
  DoorState.IdleWarnSecs = 1000;
  DoorState.TimeLimitOn = false;
  CrtGotoXY(1, 5);
  FakeLine::incoming.assign(data, data + size);
  FakeLine::incoming.push_back('\r');
  g_typed.assign(FakeLine::incoming.begin(), FakeLine::incoming.end());

  EditModel model(initial, maxLen, clear, upper);
  KeyModel keys{FakeLine::incoming};
  for (int k; !model.done && (k = keys.Get()) >= 0;) model.Key(k);

  ShortStr text(initial);
  try {
    DoorEditLine(text, maxLen, clear, upper, fill);
  } catch (const Halted& h) {
    // Only a key sequence cut short by the final Enter may leave the door waiting.
    if (model.done) Fail("the door ended", "editing", "exit " + std::to_string(h.code));
    return 0;
  }
  if (!model.done) Fail("the edit ended without Enter or Esc", "waiting", text.Str());
  if (text.Length() > maxLen) Fail("text longer than the field", model.text, text.Str());
  if (text.Str() != model.text) Fail("the variable", model.text, text.Str());
  if (DoorState.EditCancelled != model.cancelled)
    Fail("EditCancelled", model.cancelled ? "true" : "false", model.cancelled ? "false" : "true");
  // Text the pipeline passes as it is (no control bytes, pipe codes, @X codes or macros)
  // leaves the local cursor at the start of the next line.
  bool plain = true;
  for (unsigned char c : initial + std::string(g_typed.begin(), g_typed.end()))
    plain = plain && c >= 32 && c != 127 && c != '|' && c != '@';
  if (plain && CrtWhereX() != 1) Fail("the cursor did not end at a line start", "1", std::to_string(CrtWhereX()));
  return 0;
}

// Reads a path on the bar straight from the local keyboard (no idle loop, no hot keys)
// and shows that file with the More prompt.
#include "doorkit/type_file_prompt.h"

#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/screen_files.h"
#include "doorkit/status_bar.h"
#include "platform/crt.h"
#include "platform/log.h"
#include "textutil/ansi_color.h"
#include "textutil/file_helpers.h"
#include "textutil/format.h"

void TypeFilePrompt() {
  constexpr int kMaxPath = 76;
  constexpr char kDot = char(250);
  DrawBar(ShortStr(" ") + CenterStr("[ ^Enter path + filename to display or Esc to quit^ ]", 80, char(196)),
          ShortStr(" [^") + PadRight(ShortStr::Char(kDot), kMaxPath, kDot) + "^]");
  SaveLocalCursor();
  CrtTextColor(DoorState.BarHighColor);
  CrtTextBackground(DoorState.BarBackColor);
  BiosGotoXY(3, 2);
  ShortStr path;
  for (;;) {
    uint8_t k = uint8_t(CrtReadKey());
    if (k == 0) continue;  // an extended key: its scan code comes next and is taken as typed
    if (k == 13) break;
    if (k == 27) {
      path.Clear();
      break;
    }
    if (k < 32 || k > 154) {
      if (k == 8 && !path.Empty()) {
        path.Truncate(path.Length() - 1);
        CrtWrite(ShortStr("\b") + kDot + "\b");
      }
      continue;
    }
    if (path.Length() < kMaxPath) {
      path.Append(char(k));
      CrtWriteChar(char(k));
    }
  }
  RestoreLocalCursor();
  ShowBarPage(DoorState.BarPage);
  if (path.Empty()) return;
  if (!FileExists(path)) {
    rt::LogEvent("type a file: %s not found", rt::DosTextForLog(path.Str()).c_str());
    return;
  }
  rt::LogEvent("type a file: %s", rt::DosTextForLog(path.Str()).c_str());
  DoorNewLine();
  ShowFile(path, true);
}

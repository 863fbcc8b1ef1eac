// The paging screen: 15 framed lines, the reason prompt, the bar and the tone.
#include "pager/paging_screen.h"

#include "doorkit/door_state.h"
#include "doorkit/line_editor.h"
#include "doorkit/node_status.h"
#include "doorkit/output.h"
#include "doorkit/page_notice.h"
#include "doorkit/status_bar.h"
#include "platform/crt.h"
#include "platform/log.h"
#include "textutil/format.h"

// Draws a fixed 15-row frame, lets the user edit Reason, then fills a bar while a tone sounds,
// about 5.6 seconds in all. The frame is printed line by line with @X colour codes, but the input
// field and the bar are placed by absolute column and row. A change to the rows or their left
// margins must therefore be matched in the DoorGotoXY calls.
ShortStr Reason;

namespace {
constexpr char kBlock = char(219);
// Shared by both drawn boxes, the edit call and the bar, so they stay the same length.
constexpr int kFieldWidth = 36;

// The logo, rows 2 to 8 of the screen. Row 1 of the art holds the letters' top strokes.
const char* const kLogo[7] = {
    R"( _  _______ ___    ____   _    ____ _____ ____)",
    R"(| |/ / ____/ _ \  |  _ \ / \  / ___| ____|  _ \ )",
    R"(| ' /|  _|| | | | | |_) / _ \| |  _|  _| | |_) |)",
    R"(| . \| |__| |_| | |  __/ ___ \ |_| | |___|  _ < )",
    R"(|_|\_\_____\___/  |_| /_/   \_\____|_____|_| \_\ )",
    R"(_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_/\_)",
    R"( \_ v2.o1 _/  \_ fOR pC-eXPRESS _/  \_ sYSOP _/)",
};

ShortStr Blanks(int n) { return ShortStr::Repeat(' ', n); }
ShortStr Pad(const char* s, int n) { return PadRight(ShortStr(s), uint8_t(n), ' '); }

void SetTitle() {
  DoorState.DoorTitle = ShortStr(" ") + CenterStr(" KEO pAGER v2.o1 fOR pC-eXPRESS", 84, ' ');
  ShowBarPage(9);
}

// Colours of logo rows 4 to 8: cyan, magenta, magenta, blue, blue.
const char* const kLogoColor[5] = {"@X03", "@X05", "@X05", "@X01", "@X01"};
}  // namespace

ShortStr PagerTitle() { return ShortStr(" KEO pAGER v2.o1 fOR pC-eXPRESS"); }

void ShowPagingScreen() {
  SetTitle();
  DoorBackColor(0);
  DoorForeColor(8);
  DoorClearScreen();

  const ShortStr frame_row = ShortStr("@X01        |") + Blanks(63) + "|";
  DoorWriteLn("");
  DoorWriteLn(ShortStr("@X03") + Blanks(12) + kLogo[0]);
  DoorWriteLn(ShortStr("@X01        .---@X03") + Pad(kLogo[1], 53) + "@X01-------.");
  for (int i = 0; i < 5; ++i)
    DoorWriteLn(ShortStr("        |   ") + kLogoColor[i] + Pad(kLogo[i + 2], 60) + "@X01|");
  DoorWriteLn(frame_row);
  DoorWriteLn(ShortStr("@X01        | @X03         Reason:@X01") + ShortStr::Repeat(kBlock, kFieldWidth) +
              " @X01         |");
  DoorWriteLn(ShortStr("@X01        |") + Blanks(58) + "@X01     |");
  DoorWriteLn(ShortStr("@X01        | @X03     Pageometer:@X01") + ShortStr::Repeat(kBlock, kFieldWidth) +
              " @X01         |");
  DoorWriteLn(frame_row);
  DoorWriteLn(ShortStr("@X01        `") + ShortStr::Repeat('-', 63) + char(239));
  DoorWriteLn("");

  DoorGotoXY(27, 10);
  DoorForeColor(7);
  DoorBackColor(1);
  DoorEditLine(Reason, kFieldWidth, false, false, ' ');
  // The reason is the caller's word to the sysop alone: the log gets its length only.
  rt::LogEvent("reason typed (%d characters)", int(Reason.Length()));

  DoorGotoXY(27, 12);
  DoorForeColor(5);
  DoorSetActivity("paging");
  DoorPagingStarts();
  CrtSound(1500);
  CrtDelay(1000);
  DoorWrite(ShortStr::Char(kBlock));
  for (int i = 0; i < kFieldWidth - 1; ++i) {
    CrtDelay(100);
    DoorWrite(ShortStr::Char(kBlock));
  }
  CrtSound(1500);
  CrtDelay(1000);
  CrtDelay(100);
  CrtNoSound();
  rt::LogEvent("paging done");
}

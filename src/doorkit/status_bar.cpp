// Status bar pages, the caret colour convention and the bar's own window handling.
#include "doorkit/status_bar.h"

#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "platform/crt.h"
#include "textutil/ansi_color.h"
#include "textutil/format.h"

namespace {
ShortStr Pad(const ShortStr& s, int n) { return PadRight(s, uint8_t(n), ' '); }
ShortStr Num(int32_t v, int n) { return IntToStr(v, uint8_t(n)); }

// Builds the two lines of pages 1 to 9; another number leaves both strings untouched. A caret
// switches the colour in WriteBarLine and takes no column. The field widths are part of the
// layout: ShowBarPage and the sysop keys overwrite single fields at fixed columns, so changing a
// label or a width here means changing those columns too.
void PageLines(uint8_t n, ShortStr& l1, ShortStr& l2) {
  const DoorInfoRec& d = DoorInfo;
  switch (n) {
    case 1:
      // Visible columns: 7 for the label, 30 for the name, 2 for the brackets, 30 for the location
      // and 8 up to the Vip bracket make 77, so the blank for the VIP mark is column 78.
      l1 = ShortStr(" User [^") + Pad(d.UserName(), 30) + "^][^" + Pad(d.Location(), 30) +
           "^]  Vip [ ]";
      l2 = ShortStr(" Comment [^") + Pad(d.Comment(), 45) + "^]  Help F5-F8   Chat [ ]";
      break;
    case 2:
      // The level starts at column 7, right after " LvL [", where AdjustSecurity redraws it.
      // Megabytes are whole millions of bytes, rounded down: 2,999,999 shows as 2.
      l1 = ShortStr(" LvL [^") + Num(d.SecLevel(), 3) + "^] UL(#/Mb) [^" + Num(d.Uploads(), 5) +
           "^/^" + Num(d.UpBytes() / 1000000, 5) + "^] Posted  [^" + Num(d.MsgPosted(), 5) +
           "^] Calls [^" + Num(d.Calls(), 5) + "^]";
      // The minutes also start at column 7, and the blank after "Kill User [" falls on column 62.
      l2 = ShortStr(" Min [^") + BarMinutesLeft() + "^] DL(#/Mb) [^" +
           Num(d.Downloads(), 5) + "^/^" + Num(d.DownBytes() / 1000000, 5) + "^] Recived [^" +
           Num(d.MsgReceived(), 5) + "^] Kill User [ ]";
      break;
    case 3:
      l1 = ShortStr(" UL Week [^") + Num(d.UpBytesWeek(), 11) + "^]      UL Month [^" +
           Num(d.UpBytesMonth(), 11) + "^]      Byte Cred [^" + Num(d.ByteCredit(), 11) + "^]";
      l2 = ShortStr(" DL Week [^") + Num(d.DownBytesWeek(), 11) + "^]      UL Month [^" +
           Num(d.DownBytesMonth(), 11) + "^]      File Cred [^" + Num(d.FileCredit(), 11) + "^]";
      break;
    case 4:
      l1 = ShortStr(" Baud rate  [^") + Num(d.BaudRate(), 5) + "^] Top UL CPS [^" +
           Num(d.TopUpCps(), 4) + "^] Lastdate [^" + d.LastDate() + "^] First date [^" +
           d.FirstDate() + "^]";
      l2 = ShortStr(" Lock rate [^") + Num(d.LockRate(), 6) + "^] Top DL CPS [^" +
           Num(d.TopDownCps(), 4) + "^] Lasttime [^" + d.LastTime() + "^] Birthdate  [^" +
           d.BirthDate() + "^]";
      break;
    case 5:
      l1 = " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen";
      l2 = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
      break;
    case 6:
      // In code page 437 the characters 24 to 27 are the up, down, right and left arrows, matching
      // the keys that SysopKey maps to one and five minutes.
      l1 = ShortStr(" Shift: [^") + char(24) + "^] Inc Time 1 Min    [^" + char(26) +
           "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
      l2 = ShortStr("        [^") + char(25) + "^] Dec Time 1 Min    [^" + char(27) +
           "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]";
      break;
    case 7:
      l1 = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
      l2 = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
      break;
    case 8:
      l1 = " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys";
      l2 = " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
      break;
    case 9:
      l1 = DoorState.DoorTitle;
      l2 = BarAboutLine();
      break;
    default:
      break;
  }
}

// Marks a set flag by replacing the blank between a pair of brackets on pages 1 and 2.
constexpr char kDiamond = 4;
}  // namespace

ShortStr BarMinutesLeft() {
  // Without a drop file the call has no time limit (it is not enforced and nothing is
  // written back); minutes counted from a limit of 0 and a start at midnight would show
  // the sysop a large negative figure that means nothing.
  if (!DoorState.DropFileRead) return "---";
  return Num(MinutesLeft(), 3);
}

ShortStr BarAboutLine() {
  const char kRule = char(196);
  // The six carets pair up, so the brackets and the name are highlighted and the closing rule is
  // back in the normal colour.
  return ShortStr::Repeat(kRule, 2) + "^[^ ^VANTOR^ door kit 2.67 - by the VANTOR authors ^]^" +
         ShortStr::Repeat(kRule, 2);
}

// Each caret flips between the text and highlight colours and is not printed. The flip state lives
// in DoorState.BarFlashOn and is not reset here, so a line needs an even number of carets or the
// next one starts with the colours swapped.
void WriteBarLine(const ShortStr& line) {
  for (int i = 0; i < line.Length(); ++i) {
    char c = line[i];
    if (c == '^') {
      if (DoorState.BarFlashOn) {
        CrtTextColor(DoorState.BarTextColor);
        DoorState.BarFlashOn = false;
      } else {
        CrtTextColor(DoorState.BarHighColor);
        DoorState.BarFlashOn = true;
      }
    } else {
      CrtWriteChar(c);
    }
  }
  // Wipes what a longer line of the previous page left to the right.
  CrtClrEol();
}

void DrawBar(const ShortStr& line1, const ShortStr& line2) {
  SaveLocalCursor();
  HideCursor();
  CrtTextColor(DoorState.BarTextColor);
  CrtTextBackground(DoorState.BarBackColor);
  // The bar rows lie outside the text window; the video BIOS reaches them.
  BiosGotoXY(1, 1);
  WriteBarLine(line1);
  BiosGotoXY(1, 2);
  WriteBarLine(line2);
  // The window moves just when the bar first appears; switching pages must not shift it again. Its
  // origin drops two rows, so the saved row is lowered by two to keep the cursor at the same place
  // on the screen: row 10 becomes row 8.
  if (!DoorState.BarVisible) {
    CrtWindow(1, 3, 80, CrtScreenRows());
    DoorState.SavedY = uint8_t(DoorState.SavedY - 2);
  }
  DoorState.BarVisible = true;
  RestoreLocalCursor();
  RestoreCursor();
}

void RemoveBar() {
  // Without a bar the row correction below would push the cursor down two rows for nothing.
  if (!DoorState.BarVisible) return;
  SaveLocalCursor();
  HideCursor();
  // The window has to cover the full screen first, because CrtGotoXY counts from the window's
  // corner and could not reach the bar rows otherwise.
  CrtWindow(1, 1, 80, CrtScreenRows());
  CrtGotoXY(1, 1);
  CrtClrEol();
  CrtGotoXY(1, 2);
  CrtClrEol();
  DoorState.SavedY = uint8_t(DoorState.SavedY + 2);
  DoorState.BarVisible = false;
  RestoreLocalCursor();
  RestoreCursor();
}

// Pages 1 to 9 are drawn, 10 removes the bar and other numbers are ignored. BarPage keeps its
// value after a removal, so code asking which page is on screen must test BarVisible as well.
void ShowBarPage(uint8_t n) {
  if (n >= 1 && n <= 9) {
    ShortStr l1, l2;
    PageLines(n, l1, l2);
    DrawBar(l1, l2);
    DoorState.BarPage = n;
    // The marks go on after DrawBar, which has just written blanks in their places.
    if (n == 1) {
      if (DoorInfo.VipUser()) DrawBarText(0x8A, DoorState.BarBackColor, 78, 1, ShortStr::Char(kDiamond));
      if (DoorInfo.ChatFlag()) DrawBarText(0x8C, DoorState.BarBackColor, 78, 2, ShortStr::Char(kDiamond));
    } else if (n == 2) {
      if (DoorInfo.KillUser()) DrawBarText(0x8C, DoorState.BarBackColor, 62, 2, ShortStr::Char(kDiamond));
    }
  } else if (n == 10) {
    RemoveBar();
  }
}

// Writes text at a fixed place on the bar without interpreting carets. A position outside the two
// rows or 80 columns is dropped silently. fg is an attribute with blink in bit 7: 0x8A becomes
// 0x1A, blinking light green, for the console.
void DrawBarText(uint8_t fg, uint8_t bg, uint8_t column, uint8_t row, const ShortStr& text) {
  if ((row != 1 && row != 2) || column < 1 || column > 80) return;
  // Monochrome keeps brightness and blink but no hue. On background 7 the text turns black;
  // elsewhere the background is black and colours collapse to 7 or 15, plus 128 when blinking.
  // 0x8C (140) becomes 143, blinking bright white.
  if (DoorState.MonoScreen) {
    if (bg == 7) {
      fg = fg > 128 ? 128 : 0;
    } else {
      bg = 0;
      if (fg <= 6) fg = 7;
      else if (fg >= 8 && fg <= 14) fg = 15;
      else if (fg >= 128 && fg <= 134) fg = 135;
      else if (fg >= 136 && fg <= 142) fg = 143;
    }
  }
  SaveLocalCursor();
  HideCursor();
  // The console's text colour: values of 16 and more carry the blink bit.
  CrtTextColor(fg >= 128 ? uint8_t((fg & 0x0F) | 0x10) : fg);
  CrtTextBackground(bg);
  BiosGotoXY(column, row);
  CrtWrite(text);
  RestoreLocalCursor();
  RestoreCursor();
}

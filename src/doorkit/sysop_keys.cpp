// The sysop's hot keys, chat, garbage, lockout, quit and the screen-lines toggle.
#include "doorkit/sysop_keys.h"

#include <random>

#include "comm/port.h"
#include "comm/timers.h"
#include "doorkit/door_state.h"
#include "doorkit/drop_files.h"
#include "doorkit/node_status.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "doorkit/screen_files.h"
#include "doorkit/shell_to_dos.h"
#include "doorkit/status_bar.h"
#include "doorkit/type_file_prompt.h"
#include "machine/cpu.h"
#include "platform/crt.h"
#include "textutil/ansi_color.h"
#include "textutil/format.h"
#include "platform/log.h"

namespace {
constexpr char kEsc = 27;
constexpr char kDiamond = 4;

// Alt-G's generator, seeded once from the system's entropy source so that no two runs
// send the same noise.
std::mt19937& Rng() {
  // Built and seeded on first use, then shared by all later calls.
  static std::mt19937 rng = [] {
    std::random_device dev;
    std::seed_seq seq{dev(), dev(), dev(), dev()};
    return std::mt19937(seq);
  }();
  return rng;
}
// The distribution includes both ends, hence below - 1: Random(15) gives 0 to 14. below must be at
// least 1.
int Random(int below) { return std::uniform_int_distribution<int>(0, below - 1)(Rng()); }

// The door's own host reads back what the sysop changed; today's hosts do not.
void NoteNotCarriedBack() {
  if (DoorState.DropFileKind == uint8_t(DropKind::kDoor32) ||
      DoorState.DropFileKind == uint8_t(DropKind::kDoorSys))
    rt::LogEvent("not carried back: the host's drop file has no write-back");
}

// Both tests are needed, because BarPage still names the last page after the bar has been removed.
bool Page2Shown() { return DoorState.BarVisible && DoorState.BarPage == 2; }

void RedrawMinutesLeft() {
  if (Page2Shown())
    DrawBarText(DoorState.BarHighColor, DoorState.BarBackColor, 7, 2, BarMinutesLeft());
}

// Changes the limit, from which the minutes left are worked out, and holds it within 0 to 999: 997
// + 5 becomes 999. The log shows the step asked for beside the resulting limit.
void AdjustTime(int delta) {
  int t = DoorState.TimeLimit + delta;
  if (t > 999) t = 999;
  if (t < 0) t = 0;
  DoorState.TimeLimit = int16_t(t);
  rt::LogEvent("sysop key: time limit %+d, now %d minutes", delta, t);
  NoteNotCarriedBack();
  RedrawMinutesLeft();
  ShortBeep();
}

// The sum is made in a signed int so that going below zero can be seen before the value is stored
// unsigned: 3 - 5 is -2 and becomes 0, while 253 + 5 is 258 and becomes 255.
void AdjustSecurity(int delta) {
  int v = int(DoorInfo.SecLevel()) + delta;
  if (delta > 0 && v > 255) v = 255;
  if (delta < 0 && (v < 0 || v > 255)) v = 0;
  DoorInfo.SetSecLevel(uint16_t(v));
  rt::LogEvent("sysop key: security level %+d, now %d", delta, v);
  NoteNotCarriedBack();
  if (Page2Shown())
    DrawBarText(DoorState.BarHighColor, DoorState.BarBackColor, 7, 1, IntToStr(v, 3));
  ShortBeep();
}

void ShowKitFile(const char* name) { ShowKitScreen(name); }


// Echoes keys from both sides to both screens until Esc, whichever side presses it. KeyFromCaller
// tells whose key GetKey returned and so picks the colour, sent anew before each character because
// the two sides may alternate.
void Chat() {
  const char* was = DoorSetActivity("chat");
  rt::LogEvent("chat start");
  ShowKitFile("CHATSTART");
  KeyCode key;
  do {
    key = GetKey();
    // Erasing takes three moves: the sequence steps left, the space overwrites the character, and
    // the backspace itself, written below with the colour, steps left again.
    if (key == 8) DoorWrite(ShortStr::Char(kEsc) + "[1D ");
    if (key == 13) DoorNewLine();
    ShortStr out = DoorState.KeyFromCaller ? BbsConfig.ChatColorCaller() : BbsConfig.ChatColorSysop();
    out.Append(char(key));
    DoorWrite(out);
  } while (key != 27);
  ShowKitFile("CHATEND");
  rt::LogEvent("chat end");
  DoorSetActivity(was);
}

[[noreturn]] void QuitDoor() {
  PipeColor(15, 0);
  DoorClearScreen();
  DoorWriteLn("\a");
  DoorWriteLn("The Sysop is throwing you out of the door!");
  DoorWriteLn(ShortStr("Standby as control returns to ") + BbsConfig.BoardName());
  // Five steps of 200 ms give the caller about a second to read the message before the door ends
  // with exit code 1.
  for (int n = 5; n >= 1; --n) {
    DoorWrite(IntToStr(n, 0) + " ");
    DelayMs(200);
  }
  DoorWrite("Poff!");
  rt::SetExitMeaning("the sysop sent the caller back (Alt-Q)");
  rt::Halt(1);
}

void SendGarbage() {
  // Sends 8 to 22 characters with codes 33 to 254, which leaves out the space and the control
  // codes below it.
  int n = 8 + Random(15);
  for (int i = 0; i < n; ++i) DoorWrite(ShortStr::Char(char(33 + Random(222))));
}

void ToggleKillUser() {
  bool was = DoorInfo.KillUser();
  DoorInfo.SetKillUser(!was);
  rt::LogEvent("sysop key: caller %s for deletion", was ? "no longer marked" : "marked");
  // The sweep tells the sysop the new state by ear: rising when the mark is taken off, falling
  // when it is set. Each has 2001 steps of 1 ms, so the door stands still for about two seconds.
  if (was) {
    for (unsigned hz = 2000; hz <= 4000; ++hz) {
      CrtSound(hz);
      DelayMs(1);
    }
  } else {
    for (unsigned hz = 4000; hz >= 2000; --hz) {
      CrtSound(hz);
      DelayMs(1);
    }
  }
  // CrtSound keeps sounding until it is told to stop.
  CrtNoSound();
  // Repaints the one cell if page 2 is up; otherwise ShowBarPage draws the mark when that page is
  // next chosen.
  if (Page2Shown()) {
    if (!was)
      DrawBarText(0x8C, DoorState.BarBackColor, 62, 2, ShortStr::Char(kDiamond));
    else
      DrawBarText(DoorState.BarTextColor, DoorState.BarBackColor, 62, 2, " ");
  }
}

void ToggleVip() {
  DoorInfo.SetVipUser(!DoorInfo.VipUser());
  rt::LogEvent("sysop key: caller %s VIP", DoorInfo.VipUser() ? "made" : "no longer");
  if (DoorState.BarVisible && DoorState.BarPage == 1) {
    if (DoorInfo.VipUser())
      DrawBarText(0x8A, DoorState.BarBackColor, 78, 1, ShortStr::Char(kDiamond));
    else
      DrawBarText(DoorState.BarTextColor, DoorState.BarBackColor, 78, 1, " ");
  }
  ShortBeep();
}

void JumpToDos() {
  DoorWrite("SysOp has left the building...");
  // Must precede ShellToDos, since the shell receives the environment as it stands at its start.
  // In the prompt $_ is a new line, $p the current path and $g a ">".
  SetShellEnv("PROMPT=Type \"EXIT\" to return to VANTOR Version 2.67$_$p$g");
  CrtShellNote("Type \"exit\" to return to VANTOR Version 2.67");
  ShellToDos("");
  // Drops keys typed while the shell ran, so they are not taken as input to the door. It discards
  // unsent output too, so the thanks must be written after it.
  FlushAll();
  DoorWrite("Thnx for waiting.");
}

[[noreturn]] void Lockout() {
  // The level is set first because HangUpAndExit does not return, and the screen is shown while
  // the caller is still connected.
  DoorInfo.SetSecLevel(0);
  rt::SetExitMeaning("the sysop locked the caller out (Alt-L)");
  NoteNotCarriedBack();
  ShowKitFile("LOCKOUT");
  HangUpAndExit();
}
}  // namespace

// Replaces the entropy seed with a fixed one, so the same seed makes SendGarbage repeat its
// output.
void SeedGarbage(uint32_t seed) { Rng().seed(seed); }

void ShortBeep() {
  CrtSound(200);
  DelayMs(5);
  CrtNoSound();
}

// Asks the video BIOS for EGA information (function 12h, BL 10h). An EGA or VGA BIOS returns
// switch and feature bits in CX; an older one leaves CX alone, so finding FFFFh again means
// neither is present.
bool HasEgaVga() {
  machine::Regs r;
  r.ah = 0x12;
  r.bl = 0x10;
  r.cx = 0xFFFF;
  machine::Intr(0x10, r);
  return r.cx != 0xFFFF;
}

// Switches between 25 lines and the 8x8 font's 43 (EGA) or 50 (VGA). Without such an adapter it
// always takes the second branch and sets the normal mode again.
void ToggleScreenLines() {
  // Setting a text mode resets the current colours, so they are carried across.
  uint8_t attr = TextAttr;
  if (HasEgaVga() && !DoorState.TallScreen) {
    CrtTextMode(kCrtCO80 | kCrtFont8x8);
    DoorState.TallScreen = true;
  } else {
    CrtTextMode(DoorState.MonoScreen ? kCrtMono : kCrtCO80);
    DoorState.TallScreen = false;
  }
  TextAttr = attr;
  // The mode change also resets the window and clears the screen. BarVisible is still true, so
  // DrawBar will not set the window itself; it has to be done here before the page is redrawn.
  if (DoorState.BarVisible) {
    CrtWindow(1, 3, 80, CrtScreenRows());
    ShowBarPage(DoorState.BarPage);
  } else {
    CrtWindow(1, 1, 80, CrtScreenRows());
  }
}

namespace {
// With shift true the entry matches just while Shift is held; with false the state of Shift does
// not matter.
struct NamedKey {
  KeyCode key;
  bool shift;
  const char* name;
};
// Serves the log alone. A key added to SysopKey needs an entry here too, or it acts without being
// logged.
constexpr NamedKey kNamedKeys[] = {
    {kKeyIns, true, "Shift-Ins (VIP)"},          {kKeyDel, true, "Shift-Del (delete mark)"},
    {kKeyHome, true, "Shift-Home (bell)"},       {kKeyEnd, true, "Shift-End (screen lines)"},
    {kKeyPgUp, true, "Shift-PgUp (security +5)"}, {kKeyPgDn, true, "Shift-PgDn (security -5)"},
    {kKeyUp, true, "Shift-Up (time +1)"},        {kKeyDown, true, "Shift-Down (time -1)"},
    {kKeyRight, true, "Shift-Right (time +5)"},  {kKeyLeft, true, "Shift-Left (time -5)"},
    {kKeyAltC, false, "Alt-C (chat)"},           {kKeyAltQ, false, "Alt-Q (send back)"},
    {kKeyAltH, false, "Alt-H (hang up)"},        {kKeyAltG, false, "Alt-G (garbage)"},
    {kKeyAltT, false, "Alt-T (type a file)"},    {kKeyAltS, false, "Alt-S (clear screen)"},
    {kKeyAltJ, false, "Alt-J (shell)"},          {kKeyAltL, false, "Alt-L (lock out)"},
};

// Each sysop key the door acts on, in the log before it acts (Alt-H and Alt-Q end the
// door).
void LogSysopKey(KeyCode key, bool shift) {
  // The function keys have consecutive codes, so the difference from F1 gives the page number.
  if (key >= kKeyF1 && key <= kKeyF10) {
    rt::LogEvent("sysop key F%d (status bar page)", int(key - kKeyF1 + 1));
    return;
  }
  for (const NamedKey& k : kNamedKeys)
    if (k.key == key && (k.shift ? shift : true)) {
      rt::LogEvent("sysop key %s", k.name);
      return;
    }
}
}  // namespace

// Returns true when the key was used up here and false when the caller should treat it as ordinary
// input. Shift is read once, so the log entry and the action agree even if it is released in
// between.
bool SysopKey(KeyCode& key) {
  bool shift = ShiftKeyDown();
  LogSysopKey(key, shift);
  if (key >= kKeyF1 && key <= kKeyF10) {
    ShowBarPage(uint8_t(key - kKeyF1 + 1));
    return true;
  }
  // A key without a shifted action falls through to the second switch, so Alt keys work with Shift
  // held as well, while an unshifted arrow or Ins is passed on.
  if (shift) {
    switch (key) {
      case kKeyIns: ToggleVip(); return true;
      case kKeyDel: ToggleKillUser(); return true;
      case kKeyHome: DoorWrite("\a"); return true;
      case kKeyEnd: ToggleScreenLines(); return true;
      case kKeyPgUp: AdjustSecurity(5); return true;
      case kKeyPgDn: AdjustSecurity(-5); return true;
      case kKeyUp: AdjustTime(1); return true;
      case kKeyDown: AdjustTime(-1); return true;
      case kKeyRight: AdjustTime(5); return true;
      case kKeyLeft: AdjustTime(-5); return true;
      default: break;
    }
  }
  switch (key) {
    case kKeyAltC: Chat(); return true;
    // QuitDoor, HangUpAndExit and Lockout end the door, so their cases have no return or break.
    case kKeyAltQ: QuitDoor();
    case kKeyAltH:
      rt::SetExitMeaning("the sysop hung up (Alt-H)");
      HangUpAndExit();
    case kKeyAltG: SendGarbage(); return true;
    case kKeyAltT: TypeFilePrompt(); return true;
    case kKeyAltS: DoorClearScreen(); return true;
    case kKeyAltJ: JumpToDos(); return true;
    case kKeyAltL: Lockout();
    default: return false;  // Alt-Z among them: the help page names it, but it has no action
  }
}

// keopager: the sysop pager door.
#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/output.h"
#include "doorkit/screen_files.h"
#include "doorkit/status_bar.h"
#include "pager/paging_screen.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/format.h"

// Starts the door, shows the DEMO file and then the paging screen, prints a closing version line
// and halts with code 0.
int main(int argc, char** argv) {
  rt::SetCommandLine(argc, argv);
  VantorModulesInit();
  DoorStart();

  DoorState.DoorTitle = ShortStr(" ") + CenterStr(PagerTitle(), 84, ' ');
  ShowBarPage(9);
  DoorClearScreen();
  DoorNewLine();
  ShowFile("DEMO", false);
  DoorNewLine();
  // Set after DEMO is shown, so the paging screen runs with the flag on whatever start-up left in
  // it.
  DoorState.AnsiOn = true;
  ShowPagingScreen();
  CrtTextColor(3);
  for (int i = 0; i < 10; ++i) DoorNewLine();
  DoorWriteLn("         Keo pager @X05v2.o1@X03");
  DoorWriteLn("");
  rt::Halt(0);
}

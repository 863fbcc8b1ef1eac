// The display in use, a terminal-less one until power-on connects the console.
#include "machine/display.h"

namespace machine {

namespace {
Display g_no_terminal;
Display* g_display = &g_no_terminal;
}  // namespace

Display& MachineDisplay() { return *g_display; }
void SetMachineDisplay(Display* display) { g_display = display ? display : &g_no_terminal; }

}  // namespace machine

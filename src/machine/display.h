// The display backend: the text screen's display as the machine's own services reach it.
// DOS EXEC hands the display's terminal to a child program and takes it back. Power-on
// connects the console; without it there is no terminal to hand over.
#pragma once

#include <string>

namespace machine {

class Display {
 public:
  virtual ~Display() = default;
  // The terminal a child process is handed for its input or output; -1 when none.
  virtual int ChildTerminalFd(bool /*input*/) { return -1; }
  // The TERM a child on that terminal needs, empty when its environment keeps its own.
  virtual std::string ChildTerminalType() { return std::string(); }
  // Gives the terminal to the child in its normal mode, and takes it back.
  virtual void HandOver() {}
  virtual void TakeBack() {}
};

// The display in use (one that has no terminal until power-on sets another). Not owned.
Display& MachineDisplay();
void SetMachineDisplay(Display* display);

}  // namespace machine

// Placeholder console until the terminal renderer exists: prints the standard output
// channel and nothing else.
#include <unistd.h>

#include "machine/console.h"

namespace machine {
void ConsoleInit() {}
void ConsoleStdWrite(const char* data, size_t n) {
  ssize_t r = write(1, data, n);
  (void)r;
}
void ConsoleScreenUsed() {}
void ConsoleFlush() {}
void ConsoleShutdown() {}
void ConsoleHandOver() {}
void ConsoleTakeBack() {}
void ConsoleSetLineOnStdio(bool) {}
bool ConsoleIsTerminal() { return false; }
std::string ConsoleSnapshot() { return {}; }
}  // namespace machine

// The descriptors the program was started with, noted before it opens any of its own, so a
// number a host writes into its drop file is known to be one the host really passed; and
// what a line's descriptor leads to (the peer's address, a tty's path) for the log.
#pragma once

#include <string>

namespace machine {

// Notes which descriptors are open right now; the first call of the run counts (power-on
// makes it before anything is opened).
void NoteInheritedDescriptors();

enum class Inherited { kNotPassed, kSocket, kTty, kOther };
// What fd was at start: not open then (or opened by the program since), a socket, a
// terminal, or something else (a file, a pipe).
Inherited InheritedDescriptor(int fd);

// Who is at the other end of fd: "127.0.0.1:40210" or "[::1]:40210" for a TCP socket, a
// terminal's path, "a local socket", "a pipe"; empty when fd is not open.
std::string DescriptorPeer(int fd);

}  // namespace machine

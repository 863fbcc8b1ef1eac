// What pcehost takes from a door's socket is checked before it is used: the process that
// serves the socket must be this user's, and a door's text fields are made printable.
// Every verb that reads a door (watch, nodes, serve) goes through these.
#pragma once

#include <string>

namespace pcehost {

// Whether the process serving the connected Unix socket fd runs as this user (its
// credentials as the kernel recorded them when it began to listen). Root is no exception:
// a socket another user serves could show anything on root's terminal. With any_user the
// check only tells. False with a line for the sysop in error.
bool DoorPeerTrusted(int fd, const std::string& path, bool any_user, std::string& error);

// A text field a door sent (a caller's name, what it is doing), safe to print: UTF-8 kept,
// escape sequences (CSI, OSC and the other string sequences, two-byte ones, their C1
// forms) and control characters removed, and a byte that is not UTF-8 shown as '?'.
std::string PrintableField(const std::string& text);

}  // namespace pcehost

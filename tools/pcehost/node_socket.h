// The door's watch points as pcehost finds and reaches them: the sockets of a host
// directory's running nodes, a connection with the door's greeting read.
#pragma once

#include <string>
#include <vector>

namespace pcehost {

// Where node N's door serves in dir: <dir>/.vantor/node<N>.sock (a host directory), or
// <dir>/node<N>.sock (a folder of sockets, as VANTOR_WATCH=DIR/ makes) when only that
// one is there.
std::string NodeSocketPath(const std::string& dir, int node);

// The nodes with a socket in dir's .vantor folder or in dir itself, in node order.
std::vector<int> NodeSockets(const std::string& dir);

// Where NodeSockets looks, for a message that found nothing.
std::string NodeSocketPlaces(const std::string& dir);

// Connects, checks that the socket is served by this user (any user with any_user) before
// anything of it is read, and reads the greeting. On success the connected descriptor;
// else -1 with a line for the sysop in error (served by another user, refused by the door,
// nobody there, a stale socket). refused is set when the door itself said no, busy when
// that was for want of a free connection.
int ConnectToNode(const std::string& path, std::string& error, bool* refused = nullptr,
                  bool any_user = false, bool* busy = nullptr);

// Sends all of data (blocking). False when the door is gone.
bool SendAll(int fd, const std::string& data);

}  // namespace pcehost

// Finding and reaching the door's watch points.
#include "node_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "door_peer.h"
#include "edge/watch_protocol.h"

namespace pcehost {

namespace {
// Turns a host directory and a node number into an open connection to that node's door. Sockets
// may lie under .vantor or directly in the directory: both places are scanned for node numbers,
// and a number is then resolved to one path. Connecting checks the peer before reading a byte,
// then consumes the greeting, so the caller's own exchange starts right after it. Nothing is kept
// between calls; the caller owns the returned descriptor and closes it.
std::string Base(const std::string& dir) {
  std::string base = dir.empty() ? "." : dir;
  if (base.back() != '/') base += '/';
  return base;
}

std::string SocketName(int node) { return "node" + std::to_string(node) + ".sock"; }

void AddSockets(const std::string& folder, std::vector<int>& nodes) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    int n = -1, len = 0;
    // %n is stored only if ".sock" matched too; otherwise len stays 0 and the test for the end of
    // the name fails on the 'n'. For "node3.sock.bak" len is 10, where a '.' stands, so it is
    // skipped as well.
    if (std::sscanf(e->d_name, "node%d.sock%n", &n, &len) == 1 && e->d_name[len] == 0 && n >= 0 &&
        n <= 255)
      nodes.push_back(n);
  }
  closedir(d);
}
}  // namespace

std::string NodeSocketPath(const std::string& dir, int node) {
  std::string own = Base(dir) + ".vantor/" + SocketName(node);
  std::string flat = Base(dir) + SocketName(node);
  struct stat st {};
  // The .vantor path wins whenever anything exists there, and also when neither does, so a failed
  // connect names the usual place.
  if (lstat(own.c_str(), &st) != 0 && lstat(flat.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return flat;
  return own;
}

std::vector<int> NodeSockets(const std::string& dir) {
  std::vector<int> nodes;
  AddSockets(Base(dir) + ".vantor", nodes);
  AddSockets(Base(dir), nodes);
  std::sort(nodes.begin(), nodes.end());
  // A node with a socket in both places would otherwise be listed twice; unique needs the sort
  // before it.
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::string NodeSocketPlaces(const std::string& dir) {
  return "node<N>.sock in " + Base(dir) + ".vantor/ and in " + Base(dir);
}

int ConnectToNode(const std::string& path, std::string& error, bool* refused, bool any_user,
                  bool* busy) {
  if (refused) *refused = false;
  if (busy) *busy = false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    error = path + ": the path is too long for a socket";
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(fd);
    if (e == ENOENT)
      error = path + ": no door serves this node (no such socket)";
    else if (e == ECONNREFUSED)
      error = path + ": no door is running there any more (the socket is left from one that was killed)";
    else
      error = path + ": " + std::strerror(e);
    return -1;
  }
  if (!DoorPeerTrusted(fd, path, any_user, error)) {
    close(fd);
    return -1;
  }
  // The greeting: one line, "+..." or "-reason".
  std::string line;
  char c;
  // Reads a byte at a time so that nothing after the newline is taken from the caller. The 5
  // seconds apply to each byte, and 512 bytes without a newline end the loop too.
  while (line.size() < 512) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      error = path + ": the door did not answer";
      close(fd);
      return -1;
    }
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (line.rfind(machine::kWatchGreeting, 0) == 0) return fd;
  close(fd);
  if (!line.empty() && line[0] == '-') {
    error = PrintableField(line.substr(1));
    if (refused) *refused = true;
    if (busy) *busy = line.rfind(machine::kWatchBusy, 0) == 0;
  } else {
    error = path + ": the door closed the connection";
  }
  return -1;
}

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that would end
    // the program.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace pcehost

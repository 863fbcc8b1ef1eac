// The node's lock is an abstract Unix socket named after the host directory's real path and
// the node: nothing on disk to leave behind or to plant a link at, gone with the process
// however it ends, and a second door learns the holder's pid from its credentials.
#include "edge/node_lock.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace machine {

namespace {
int g_lock_fd = -1;

// FNV-1a: a short stable name for a path of any length.
uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

socklen_t NameOf(const std::string& dir, int node, sockaddr_un& a) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv(dir)));
  std::string name = std::string("vantor-node/") + hex + "/" + std::to_string(node);
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}
}  // namespace

int TakeNodeLock(const std::string& dir, int node, std::string& error) {
  char* real = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (!real) {
    error = dir + ": " + std::strerror(errno);
    return -1;
  }
  std::string where = real;
  free(real);
  sockaddr_un a;
  socklen_t len = NameOf(where, node, a);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd, 4) == 0) {
    if (g_lock_fd >= 0) close(g_lock_fd);
    g_lock_fd = fd;
    return 0;
  }
  int e = errno;
  close(fd);
  if (e != EADDRINUSE) {
    error = std::string("bind: ") + std::strerror(e);
    return -1;
  }
  // Who holds it: the listener's credentials come with the connection.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ucred cred{};
  socklen_t cl = sizeof cred;
  bool told = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
              getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0;
  if (probe >= 0) close(probe);
  if (told && cred.pid == getpid()) return 0;  // this door took it already
  if (told && cred.uid != geteuid()) {
    // Another user's process holds the name: not a door of this BBS, so it cannot
    // stop one; the door goes on without the lock.
    error = "the node's lock is held by uid " + std::to_string(cred.uid) + ", pid " +
            std::to_string(cred.pid);
    return -1;
  }
  return told && cred.pid > 0 ? int(cred.pid) : 1;
}

void NodeLockRelease() {
  if (g_lock_fd < 0) return;
  close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace machine

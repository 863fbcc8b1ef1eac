// The node's lock: a POSIX record lock, which the kernel drops when the process ends however
// it ends, and which tells a second process the holder's pid.
#include "edge/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace machine {

namespace {
int g_lock_fd = -1;

std::string Errno(int e) { return std::strerror(e); }
}  // namespace

int TakeNodeLock(const std::string& dir, int node, std::string& error) {
  std::string folder = (dir.empty() ? std::string(".") : dir);
  if (folder.back() != '/') folder += '/';
  folder += ".vantor";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder + ": " + Errno(errno);
    return -1;
  }
  std::string path = folder + "/node" + std::to_string(node) + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + Errno(errno);
    return -1;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &fl) == 0) {
    // The pid in the file tells a holder in another pid namespace too.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    if (g_lock_fd >= 0) close(g_lock_fd);
    g_lock_fd = fd;
    return 0;
  }
  int e = errno;
  if (e != EAGAIN && e != EACCES) {
    close(fd);
    error = "cannot lock " + path + ": " + Errno(e);
    return -1;
  }
  struct flock who {};
  who.l_type = F_WRLCK;
  who.l_whence = SEEK_SET;
  int holder = 0;
  if (fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK && who.l_pid > 0) holder = who.l_pid;
  if (holder <= 0) {
    char buf[24] = {};
    if (pread(fd, buf, sizeof buf - 1, 0) > 0) holder = std::atoi(buf);
  }
  close(fd);
  return holder > 0 ? holder : 1;
}

}  // namespace machine

// The Unix socket relay: one thread accepts, one thread a connection carries its bytes
// both ways until either side ends.
#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pcehost {

namespace {
bool SendAllOf(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void Carry(int a, int b) {
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      done = n <= 0 || !SendAllOf(p[1 - i].fd, buf, size_t(n));
    }
    if (done) break;
  }
  close(a);
  close(b);
}
}  // namespace

bool UnixRelay::Start(const std::string& path, int port, std::string& error) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    error = path + ": the path is too long for a socket";
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": exists and is not a socket; left alone";
      return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(probe);
    if (live) {
      error = path + ": another server listens there";
      return false;
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  mode_t old = umask(0117);  // 0660 from the start
  int r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int e = errno;
  umask(old);
  if (r != 0 || listen(fd, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    error = path + ": " + std::strerror(r != 0 ? e : errno);
    close(fd);
    return false;
  }
  path_ = path;
  port_ = port;
  listen_fd_ = fd;
  thread_ = std::thread([this] { Accept(); });
  return true;
}

void UnixRelay::Accept() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int in = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) continue;
    int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port_));
    int one = 1;
    setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(in);
      close(out);
      continue;
    }
    std::thread([in, out] { Carry(in, out); }).detach();
  }
}

void UnixRelay::Stop() {
  if (!thread_.joinable()) return;
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listen_fd_);
  close(wake_[0]);
  close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
  unlink(path_.c_str());
}

}  // namespace pcehost

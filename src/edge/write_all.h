// Writing a whole buffer to a descriptor: a short write or a signal carries on where it
// stopped.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace machine {

// False when the descriptor refuses the rest (errno tells why).
inline bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The same for a descriptor that may be non-blocking: while it is full, waits up to wait_ms
// each time for room; false when it stays full (nobody reads it) or refuses the rest.
inline bool WriteAllWaiting(int fd, const void* data, size_t n, int wait_ms) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= size_t(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, wait_ms) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace machine

// Writing a whole buffer to a blocking descriptor: a short write or a signal carries on
// where it stopped.
#pragma once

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

}  // namespace machine

// The checks on what a door's socket gives pcehost.
#include "door_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pcehost {

bool DoorPeerTrusted(int fd, const std::string& path, bool any_user, std::string& error) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    error = path + ": cannot tell who serves this socket: " + std::strerror(errno);
    return false;
  }
  if (cred.uid == geteuid() || any_user) return true;
  error = path + ": served by uid " + std::to_string(cred.uid) + " (pid " +
          std::to_string(cred.pid) + "), not by this user (uid " + std::to_string(geteuid()) +
          "): not trusted; --any-user connects anyway";
  return false;
}

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; -1 when it is not one.
int32_t DecodeUtf8(const std::string& s, size_t i, size_t& len) {
  uint8_t c = uint8_t(s[i]);
  int32_t cp;
  size_t n;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F, n = 2;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F, n = 3;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07, n = 4;
  } else {
    return -1;
  }
  if (i + n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    uint8_t d = uint8_t(s[i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const int32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

}  // namespace

std::string PrintableField(const std::string& text) {
  enum class In { kText, kEscape, kCsi, kString, kStringEscape } in = In::kText;
  std::string r;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    int32_t cp = DecodeUtf8(text, i, len);
    std::string_view bytes(text.data() + i, len);
    i += len;
    switch (in) {
      case In::kText:
        if (cp == 0x1B) {
          in = In::kEscape;
        } else if (cp == 0x9B) {
          in = In::kCsi;
        } else if (cp == 0x90 || cp == 0x98 || cp == 0x9D || cp == 0x9E || cp == 0x9F) {
          in = In::kString;
        } else if (cp < 0) {
          r += '?';
        } else if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
          r += bytes;
        }
        break;
      case In::kEscape:
        // ESC [ begins a CSI; ESC ] P X ^ _ a string; intermediates run on to a final.
        if (cp == '[') in = In::kCsi;
        else if (cp == ']' || cp == 'P' || cp == 'X' || cp == '^' || cp == '_') in = In::kString;
        else if (cp < 0x20 || cp > 0x2F) in = In::kText;
        break;
      case In::kCsi:
        if (cp >= 0x40 && cp <= 0x7E) in = In::kText;
        else if (cp < 0x20 || cp > 0x3F) in = In::kText;  // not a CSI after all: dropped
        break;
      case In::kString:
        // Ends at BEL, ST (ESC \) or its C1 form; all of it is dropped.
        if (cp == 0x07 || cp == 0x9C) in = In::kText;
        else if (cp == 0x1B) in = In::kStringEscape;
        break;
      case In::kStringEscape:
        in = cp == '\\' ? In::kText : In::kString;
        break;
    }
  }
  return r;
}

}  // namespace pcehost

// Screen dump formatting, shared by the snapshot and the dump file.
#include "machine/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "machine/terminal_cp437.h"
#include "machine/write_all.h"

namespace machine {

namespace {
// Code page 437 maps to characters that need at most 3 bytes in UTF-8, so 80 columns plus the
// newline take 241 bytes. An attribute line needs only 161, so one buffer size serves both.
constexpr size_t kLineMax = TextScreen::kCols * 3 + 1;

size_t TextLine(const TextScreen& s, int y, char* out) {
  size_t n = 0;
  for (int x = 0; x < TextScreen::kCols; ++x) {
    const Utf8Glyph& g = Cp437Utf8(s.Get(x, y).ch);
    for (int i = 0; i < g.len; ++i) out[n++] = g.bytes[i];
  }
  out[n++] = '\n';
  return n;
}

// High nibble first: attribute 0x1F becomes "1F".
size_t AttrLine(const TextScreen& s, int y, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (int x = 0; x < TextScreen::kCols; ++x) {
    uint8_t a = s.Get(x, y).attr;
    out[n++] = kHex[a >> 4];
    out[n++] = kHex[a & 0x0F];
  }
  out[n++] = '\n';
  return n;
}
}  // namespace

// The line helpers return a length and add no terminating zero, so each append passes pointer and
// length.
std::string ScreenDumpText(const TextScreen& s) {
  std::string r;
  char line[kLineMax];
  for (int y = 0; y < s.Rows(); ++y) r.append(line, TextLine(s, y, line));
  for (int y = 0; y < s.Rows(); ++y) r.append(line, AttrLine(s, y, line));
  return r;
}

bool WriteScreenDump(const char* path, const TextScreen& s) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char line[kLineMax];
  bool ok = true;
  // A failed write ends both loops through ok, but the descriptor is still closed below.
  for (int y = 0; ok && y < s.Rows(); ++y) ok = WriteAll(fd, line, TextLine(s, y, line));
  for (int y = 0; ok && y < s.Rows(); ++y) ok = WriteAll(fd, line, AttrLine(s, y, line));
  // close can report an error that the writes did not, so it counts towards the result.
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace machine

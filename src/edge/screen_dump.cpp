// Screen dump formatting, shared by the snapshot and the dump file.
#include "edge/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "edge/terminal_cp437.h"
#include "edge/write_all.h"

namespace machine {

namespace {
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

std::string ScreenDumpText(const TextScreen& s) {
  std::string r;
  char line[kLineMax];
  for (int y = 0; y < s.Rows(); ++y) r.append(line, TextLine(s, y, line));
  for (int y = 0; y < s.Rows(); ++y) r.append(line, AttrLine(s, y, line));
  return r;
}

namespace {
// The reason in words without strerror, which is not safe in a signal handler.
const char* ReasonOf(int err) {
  switch (err) {
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EFBIG: return "file size limit reached";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOENT: return "no such directory";
    case ENOTDIR: return "a part of the path is not a directory";
    case EISDIR: return "it is a directory";
    case EIO: return "input/output error";
    default: return "write error";
  }
}

void SayNotWritten(const char* path, int err) {
  char msg[4096 + 128];
  size_t n = 0;
  auto put = [&](const char* t) {
    while (*t && n < sizeof msg - 1) msg[n++] = *t++;
  };
  put("VANTOR_SCREEN_DUMP=");
  put(path);
  put(": the screen dump was not written: ");
  put(ReasonOf(err));
  msg[n++] = '\n';
  WriteAll(STDERR_FILENO, msg, n);
}
}  // namespace

bool WriteScreenDump(const char* path, const TextScreen& s) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SayNotWritten(path, errno);
    return false;
  }
  char line[kLineMax];
  bool ok = true;
  errno = 0;
  for (int y = 0; ok && y < s.Rows(); ++y) ok = WriteAll(fd, line, TextLine(s, y, line));
  for (int y = 0; ok && y < s.Rows(); ++y) ok = WriteAll(fd, line, AttrLine(s, y, line));
  int err = ok ? 0 : (errno ? errno : ENOSPC);  // a write of 0 bytes sets no errno
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // A cut dump would pass for the screen; a regular file is removed, a device left be.
    if (regular) unlink(path);
    SayNotWritten(path, err);
  }
  return ok;
}

}  // namespace machine

// pcehost's cleaning of a door's text fields on any bytes: what comes out is UTF-8 with no
// control character (C0, DEL, C1) and so no escape sequence, cleaning it again changes
// nothing, and printable UTF-8 without controls comes through as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pcehost/door_peer.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& in, const std::string& out) {
  std::fprintf(stderr, "door_fields_fuzz: %s\n  in:  ", what);
  for (unsigned char c : in) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n  out: ");
  for (unsigned char c : out) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Whether s is UTF-8 made only of printable characters; -1 for a malformed sequence.
int Printable(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return 0;
    i += n;
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;  // a longer field only repeats the same states
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = pcehost::PrintableField(in);
  if (Printable(out) != 1) Fail("not printable UTF-8", in, out);
  if (pcehost::PrintableField(out) != out) Fail("cleaned again, it changed", in, out);
  if (Printable(in) == 1 && out != in) Fail("printable text was changed", in, out);
  if (out.size() > in.size()) Fail("longer than the input", in, out);
  return 0;
}

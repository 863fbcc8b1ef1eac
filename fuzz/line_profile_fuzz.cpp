// The caller's side of a terminal profile on whatever a caller may type: split UTF-8,
// invalid sequences, key sequences cut at any byte. Feeding the input whole, cut at one
// place, byte by byte, or byte by byte each within the escape time of the last gives the
// same door bytes; the door never gets more bytes than came; a VT terminal's DEL never
// reaches it. Fed in pieces with pauses, some longer than the escape time, the same
// holds, and once the last pause has run out nothing is held and a plain key is that key.
// The door's side, whole and cut, agrees too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "edge/line_profile.h"

namespace {

using namespace machine;

std::vector<uint8_t> Input(LineProfile p, const uint8_t* in, size_t n, size_t cut, bool bytewise) {
  CallerInput c(p);
  std::vector<uint8_t> out;
  if (bytewise) {
    for (size_t i = 0; i < n; ++i) c.Feed(in + i, 1, 1000, out);
  } else {
    c.Feed(in, cut, 1000, out);
    c.Feed(in + cut, n - cut, 1000, out);
  }
  c.Release(out);
  return out;
}

// The input in pieces with pauses between them: single bytes, each just inside the escape
// time after the one before (slow), or pieces and pauses taken from the input's own
// bytes, some pauses longer than the escape time. Once the last pause has run out nothing
// is held, and a plain key is that key.
std::vector<uint8_t> Timed(LineProfile p, const uint8_t* in, size_t n, bool slow) {
  CallerInput c(p);
  std::vector<uint8_t> out;
  int64_t now = 0;
  for (size_t i = 0; i < n;) {
    size_t len = slow ? 1 : std::min<size_t>(n - i, size_t(in[i] % 5) + 1);
    c.Tick(now, out);
    c.Feed(in + i, len, now, out);
    if (slow) now += KeyLexer::kEscapeTimeMs - 1;
    else now += (in[i] & 0x80) ? KeyLexer::kEscapeTimeMs : in[i] % 8;
    i += len;
  }
  c.Tick(now + KeyLexer::kEscapeTimeMs, out);
  if (c.Holding()) std::abort();
  const uint8_t a = 'a';
  std::vector<uint8_t> key;
  c.Feed(&a, 1, now + KeyLexer::kEscapeTimeMs, key);
  if (key != std::vector<uint8_t>{'a'}) std::abort();
  return out;
}

std::vector<uint8_t> Output(LineProfile p, const uint8_t* in, size_t n, size_t cut) {
  CallerOutput c(p);
  std::vector<uint8_t> out;
  c.Feed(in, cut, out);
  c.Feed(in + cut, n - cut, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Half a kilobyte holds many of every sequence a terminal sends (none is longer than a
  // few bytes) cut at every place; more is only more of the same, fed five times over.
  if (size > 514) size = 514;
  LineProfile p;
  p.utf8 = data[0] & 1;
  p.vt = data[0] & 2;
  const uint8_t* in = data + 2;
  size_t n = size - 2;
  size_t cut = n ? data[1] % (n + 1) : 0;

  std::vector<uint8_t> whole = Input(p, in, n, n, false);
  if (whole.size() > n) std::abort();
  if (Input(p, in, n, cut, false) != whole) std::abort();
  if (Input(p, in, n, 0, true) != whole) std::abort();
  if (Timed(p, in, n, true) != whole) std::abort();
  if (p.vt)
    for (uint8_t b : whole)
      if (b == 127) std::abort();
  if (!p.utf8 && !p.vt && whole != std::vector<uint8_t>(in, in + n)) std::abort();
  std::vector<uint8_t> timed = Timed(p, in, n, false);
  if (timed.size() > n) std::abort();
  if (p.vt)
    for (uint8_t b : timed)
      if (b == 127) std::abort();

  std::vector<uint8_t> shown = Output(p, in, n, n);
  if (Output(p, in, n, cut) != shown) std::abort();
  if (shown.size() > 3 * n + 3 * (n / 4)) std::abort();
  return 0;
}

// The terminal key decoder on arbitrary bytes. Every keystroke it makes is well-formed
// (a break request alone, or a character or extended key with a scan code and only the
// Shift, Ctrl and Alt flags), it never makes more keystrokes than bytes came in, cutting
// the input into other reads, or into bytes that come one by one each within the escape
// time of the last, changes nothing, and once the escape time has passed it holds nothing
// back and decodes a plain key as that key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "edge/keys.h"

namespace {

using machine::KeyDecoder;
using machine::KeyEvent;

void Fail(const char* what) {
  fprintf(stderr, "keys_fuzz: %s\n", what);
  abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) Fail(#cond); \
  } while (0)

constexpr uint8_t kFlags =
    machine::kShiftFlagLeftShift | machine::kShiftFlagCtrl | machine::kShiftFlagAlt;
constexpr uint8_t kLastScan = 0xA6;  // the highest scan code of the PC keyboard

void CheckEvents(const std::vector<KeyEvent>& ev) {
  for (const KeyEvent& e : ev) {
    if (e.is_break) {
      FUZZ_CHECK(e.ch == 0 && e.scan == 0 && e.shift == 0);
      continue;
    }
    FUZZ_CHECK((e.shift & ~kFlags) == 0);
    FUZZ_CHECK(e.scan <= kLastScan);
    if (e.ch == 0) FUZZ_CHECK(e.scan != 0);  // an extended key names its key
  }
}

void Settle(KeyDecoder& d, int64_t now, std::vector<KeyEvent>& out) {
  d.Tick(now + KeyDecoder::kEscapeTimeMs, out);
  FUZZ_CHECK(!d.Pending());
  // Not stuck in any state: a plain letter is that letter.
  std::vector<KeyEvent> a;
  d.Feed("a", 1, now + KeyDecoder::kEscapeTimeMs, a);
  FUZZ_CHECK(a.size() == 1 && a[0].ch == 'a' && a[0].scan == 0x1E && a[0].shift == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Half a kilobyte holds many of every key sequence (none is longer than a few bytes) cut
  // at every place; more is only more of the same, decoded four times over.
  if (size > 513) size = 513;
  uint8_t seed = data[0];
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  // All of it in one read.
  KeyDecoder whole;
  std::vector<KeyEvent> a;
  whole.Feed(in, n, 1000, a);
  whole.Tick(1000 + KeyDecoder::kEscapeTimeMs, a);
  CheckEvents(a);
  FUZZ_CHECK(a.size() <= n);

  // The same bytes at the same moment in reads of sizes taken from the seed.
  KeyDecoder split;
  std::vector<KeyEvent> b;
  size_t step = size_t(seed % 7) + 1;
  for (size_t i = 0; i < n; i += step) split.Feed(in + i, n - i < step ? n - i : step, 1000, b);
  split.Tick(1000 + KeyDecoder::kEscapeTimeMs, b);
  FUZZ_CHECK(a == b);
  Settle(split, 1000 + KeyDecoder::kEscapeTimeMs, b);

  // The same bytes one at a time, each just inside the escape time after the one before
  // (the escape time counts from a sequence's last byte): nothing is cut off.
  KeyDecoder slow;
  std::vector<KeyEvent> d;
  int64_t t = 1000;
  for (size_t i = 0; i < n; ++i, t += KeyDecoder::kEscapeTimeMs - 1) {
    slow.Tick(t, d);
    slow.Feed(in + i, 1, t, d);
  }
  slow.Tick(t + KeyDecoder::kEscapeTimeMs, d);
  FUZZ_CHECK(a == d);

  // Reads spread over time, some apart by more than the escape time: still well-formed.
  KeyDecoder timed;
  std::vector<KeyEvent> c;
  int64_t now = 0;
  for (size_t i = 0; i < n;) {
    size_t len = size_t(in[i] % 5) + 1;
    if (len > n - i) len = n - i;
    timed.Feed(in + i, len, now, c);
    now += (in[i] & 0x80) ? KeyDecoder::kEscapeTimeMs : seed % 8;
    i += len;
  }
  CheckEvents(c);
  FUZZ_CHECK(c.size() <= n);
  Settle(timed, now, c);
  return 0;
}

// The telnet layer on whatever a peer may send: the data out is never longer than the
// input, every answer is one well-formed IAC verb option triple or a request for the
// terminal type, the answers together are no longer than the input (but for the first
// such request), and cutting the input anywhere changes nothing, the terminal names and
// window size the client told included.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "edge/telnet.h"

namespace {

using namespace machine;

void CheckAnswers(const std::vector<uint8_t>& r, size_t input) {
  using namespace telnet;
  static const uint8_t kAsk[] = {kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe};
  if (r.size() > input + TelnetCodec::kAnswerExcess) std::abort();
  for (size_t i = 0; i < r.size();) {
    if (r.size() - i >= 6 && std::equal(kAsk, kAsk + 6, r.begin() + long(i))) {
      i += 6;
      continue;
    }
    if (r.size() - i < 3 || r[i] != kIac) std::abort();
    uint8_t verb = r[i + 1];
    if (verb != kWill && verb != kWont && verb != kDo && verb != kDont) std::abort();
    i += 3;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cut = data[0] % size;  // where the second decoder's input is split
  const uint8_t* in = data + 1;
  size_t n = size - 1;

  TelnetCodec whole;
  std::vector<uint8_t> offers;
  whole.Start(offers);
  std::vector<uint8_t> out(n + 1), r1;
  size_t got = whole.Decode(in, n, out.data(), r1);
  if (got > n) std::abort();
  CheckAnswers(r1, n);

  TelnetCodec split;
  split.Start(offers);
  std::vector<uint8_t> out2(n + 1), r2;
  size_t a = split.Decode(in, cut < n ? cut : n, out2.data(), r2);
  size_t b = split.Decode(in + (cut < n ? cut : n), n - (cut < n ? cut : n), out2.data() + a, r2);
  if (a + b != got || r1 != r2) std::abort();
  for (size_t i = 0; i < got; ++i)
    if (out[i] != out2[i]) std::abort();
  for (int opt = 0; opt < 256; ++opt)
    if (whole.LocalEnabled(uint8_t(opt)) != split.LocalEnabled(uint8_t(opt)) ||
        whole.RemoteEnabled(uint8_t(opt)) != split.RemoteEnabled(uint8_t(opt)))
      std::abort();
  if (whole.TerminalTypes() != split.TerminalTypes() ||
      whole.TerminalTypesFinal() != split.TerminalTypesFinal() ||
      whole.WindowCols() != split.WindowCols() || whole.WindowRows() != split.WindowRows())
    std::abort();
  if (whole.TerminalTypes().size() > TelnetCodec::kMaxTypes) std::abort();
  for (const auto& name : whole.TerminalTypes())
    if (name.size() > TelnetCodec::kSbMax) std::abort();
  return 0;
}

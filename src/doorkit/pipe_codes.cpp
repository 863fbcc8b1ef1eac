// Pipe colour codes.
#include "doorkit/pipe_codes.h"

#include <array>
#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "doorkit/text_out.h"
#include "textutil/ansi_color.h"

namespace {

// The sequence of each code 0-59 that does not come from the configuration, built once:
// every text the door writes passes here, and building a sequence costs more than the
// rest of the translation.
struct PipeSequence {
  uint8_t len = 0;
  char text[15] = {};
  std::string_view View() const { return std::string_view(text, len); }
};

PipeSequence Make(const ShortStr& s) {
  PipeSequence p;
  p.len = uint8_t(s.Length() < int(sizeof p.text) ? s.Length() : sizeof p.text);
  for (int i = 0; i < p.len; ++i) p.text[i] = s[i];
  return p;
}

const std::array<PipeSequence, 60>& FixedSequences() {
  static const std::array<PipeSequence, 60> table = [] {
    std::array<PipeSequence, 60> t{};
    for (int code = 0; code < 60; ++code) {
      if (code <= 15) t[code] = Make(AnsiFgSeq(uint8_t(code)) + "m");
      else if (code >= 20 && code <= 35) t[code] = Make(AnsiFgSeq(uint8_t(code - 20 + 128)) + "m");
      else if (code >= 40 && code <= 47) t[code] = Make(AnsiBgSeq(uint8_t(code - 40), false) + "m");
    }
    return t;
  }();
  return table;
}

int PutSequence(char* out, int len, int code) {
  switch (code) {
    case 51: return PutText(out, len, BbsConfig.Color91().View());
    case 52: return PutText(out, len, BbsConfig.Color92().View());
    case 53: return PutText(out, len, BbsConfig.Color93().View());
    case 54: return PutText(out, len, BbsConfig.Color94().View());
    default: return PutText(out, len, FixedSequences()[size_t(code)].View());
  }
}

}  // namespace

// One pass from the left: a bar that starts no code is kept and the scan goes on right
// after it; a code is replaced and the scan goes on after its digits. What a code
// produces is never scanned.
void ExpandPipeCodes(ShortStr& text) {
  const char* in = text.Data();
  const int n = text.Length();
  const bool ansi = DoorState.AnsiOn;
  TextBuf out;
  int len = 0;
  for (int i = 0; i < n;) {
    char c = in[i];
    if (c == '|' && i + 2 < n) {
      char d1 = in[i + 1], d2 = in[i + 2];
      if (d1 >= '0' && d1 <= '5' && d2 >= '0' && d2 <= '9') {
        if (ansi) len = PutSequence(out, len, (d1 - '0') * 10 + (d2 - '0'));
        i += 3;
        continue;
      }
    }
    if (len < ShortStr::kMax) out[len++] = c;
    ++i;
  }
  text = ShortStr(std::string_view(out, size_t(len)));
}

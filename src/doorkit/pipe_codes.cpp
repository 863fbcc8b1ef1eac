// Pipe colour codes.
#include "doorkit/pipe_codes.h"

#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "textutil/ansi_color.h"

namespace {

ShortStr PipeSequence(int code) {
  if (code <= 15) return AnsiFgSeq(uint8_t(code)) + "m";
  if (code >= 20 && code <= 35) return AnsiFgSeq(uint8_t(code - 20 + 128)) + "m";
  if (code >= 40 && code <= 47) return AnsiBgSeq(uint8_t(code - 40), false) + "m";
  switch (code) {
    case 51: return BbsConfig.Color91();
    case 52: return BbsConfig.Color92();
    case 53: return BbsConfig.Color93();
    case 54: return BbsConfig.Color94();
    default: return ShortStr();
  }
}

}  // namespace

void ExpandPipeCodes(ShortStr& text) {
  ShortStr result;
  int n = text.Length();
  int done = 0;  // text before this index has been consumed
  for (int bar = text.Find('|'); bar >= 0; bar = text.Find('|', done)) {
    char d1 = text[bar + 1], d2 = text[bar + 2];
    bool isCode = bar + 2 < n && d1 >= '0' && d1 <= '5' && d2 >= '0' && d2 <= '9';
    if (!isCode) {
      result.Append(text.View().substr(size_t(done), size_t(bar + 1 - done)));
      done = bar + 1;
      continue;
    }
    result.Append(text.View().substr(size_t(done), size_t(bar - done)));
    done = bar + 3;
    if (DoorState.AnsiOn) result += PipeSequence((d1 - '0') * 10 + (d2 - '0'));
  }
  result.Append(text.View().substr(size_t(done)));
  text = result;
}

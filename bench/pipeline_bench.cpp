// The output pipeline's translation of one line: pipe codes, then @NAME@ macros, then @X
// codes, on a full 255-character text carrying all three, as DoorWrite runs them. Prints
// ns per line, and the figure "FIGURE pipeline_line_ns <value> ns target <2000".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/macros.h"
#include "doorkit/pipe_codes.h"
#include "doorkit/records.h"
#include "doorkit/xcodes.h"

namespace {

using Clock = std::chrono::steady_clock;

// A status line as a door writes it: caller's data through macros, colours as pipe codes
// among the text, and @X codes after the last macro (an @X code ends the macro scan).
ShortStr TypicalLine() {
  ShortStr s(
      "|07Welcome |15@USERNAME@|07 from |11@LOCATION@|07! You have |14@TIMELEFT@|07 minutes "
      "left on |13@BOARDNAME@|07, sysop |10@SYSOP@|07, level |12@SECLEVELS@|07, calls @CALLS@."
      " @X0EFiles@X07: @X0F@X1Fnew@X07 @X4E!@X07 |44 |40@X0B--- more text follows here ---");
  while (s.Length() < 255) s.Append('.');
  return s;
}

void Setup() {
  DoorState.AnsiOn = true;
  DoorState.PipeCodes = DoorState.MacroCodes = DoorState.AtCodes = true;
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, "Sam Caller");
  DoorInfo.SetStr(di::kLocation, di::kLocationSize, "Springfield, USA");
  DoorInfo.SetI16(di::kTimeLeft, 42);
  DoorInfo.SetU16(di::kSecLevel, 20);
  DoorInfo.SetU16(di::kCalls, 1234);
  BbsConfig.SetStr(bc::kBoardName, bc::kBoardNameSize, "Vantor Test BBS");
  BbsConfig.SetStr(bc::kSysopName, bc::kSysopNameSize, "The Sysop");
}

// Steps 3 to 5 of a write, under the same conditions.
void Translate(ShortStr& text) {
  if (DoorState.PipeCodes && text.Contains('|')) ExpandPipeCodes(text);
  if (DoorState.MacroCodes && text.Contains('@')) ExpandMacros(text);
  if (DoorState.AtCodes && text.Contains('@')) ExpandXCodes(text);
}

}  // namespace

int main() {
  Setup();
  const ShortStr line = TypicalLine();
  ShortStr out = line;
  Translate(out);
  std::printf("input %d characters, output %d characters\n", line.Length(), out.Length());

  constexpr int kLines = 200000;
  std::vector<double> runs;
  unsigned sink = 0;
  for (int r = 0; r < 7; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kLines; ++i) {
      ShortStr s = line;
      Translate(s);
      sink += uint8_t(s[i & 127]);
    }
    auto t1 = Clock::now();
    runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kLines);
  }
  std::sort(runs.begin(), runs.end());
  double median = runs[runs.size() / 2];
  std::printf("translation of a 255-character line: %.0f ns (best %.0f, worst %.0f; check %u)\n",
              median, runs.front(), runs.back(), sink & 1);
  std::printf("FIGURE pipeline_line_ns %.0f ns target <2000\n", median);
  return 0;
}

// Pipe colour codes: which "|nn" are codes, what each produces, and the 255 cut.
#include "doorkit/pipe_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_state.h"
#include "doorkit/records.h"

namespace {

// Runs strings through ExpandPipeCodes and compares the results with ANSI on, with ANSI off and
// for text that outgrows 255 characters. The fixture resets the shared door state, then loads four
// colours into the configuration record, which the codes |51 to |54 draw on.
const std::string E = "\x1b";

class PipeCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorStateForTests();
    DoorState.AnsiOn = true;
    BbsConfig.SetStr(bc::kColor91, bc::kColorSize, ShortStr("\x1b[0;37m"));
    BbsConfig.SetStr(bc::kColor92, bc::kColorSize, ShortStr("\x1b[1;32m"));
    BbsConfig.SetStr(bc::kColor93, bc::kColorSize, ShortStr("\x1b[1;33;44m"));
    // This value looks like codes itself, so a second pass over inserted text would show up in the
    // |54 row.
    BbsConfig.SetStr(bc::kColor94, bc::kColorSize, ShortStr("|07@X0F"));
  }
  void TearDown() override { ResetDoorStateForTests(); }
  static std::string Expand(const std::string& in) {
    ShortStr s(in);
    ExpandPipeCodes(s);
    return s.Str();
  }
};

// In these rows 00 to 15 set the foreground, 20 to 35 blink in the colour 20 lower, and 40 to 47
// set the background. For |32, 32 - 20 = 12 = 8 + 4, bright red: 5;1;31. Numbers in the gaps, such
// as |16 or |36, vanish, while |60 stays as text.
TEST_F(PipeCodesTest, CodesWithAnsi) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"|07Hello", E + "[0;37mHello"},
      {"|12", E + "[0;1;31m"},
      {"|41", E + "[44m"},
      {"|00|01|08|15", E + "[0;30" "m" + E + "[0;34m" + E + "[0;1;30m" + E + "[0;1;37m"},
      {"|20", E + "[5;30m"},
      {"|32", E + "[5;1;31m"},
      {"|35", E + "[5;1;37m"},
      {"|40|47", E + "[40m" + E + "[47m"},
      {"|51", E + "[0;37m"},
      {"|52x|53", E + "[1;32mx" + E + "[1;33;44m"},
      {"a|16b|19c|36d|39e|48f|50g|55h|59i", "abcdefghi"},
      {"||07", "|" + E + "[0;37m"},
      {"|7 |60 |5x |", "|7 |60 |5x |"},
      {"|0", "|0"},
      {"frame |  edge", "frame |  edge"},
      {"", ""},
      // A configured colour goes in as stored and is not read again for codes.
      {"|54", "|07@X0F"},
      {"|01a|02b|03c", E + "[0;34ma" + E + "[0;32mb" + E + "[0;36mc"},
  };
  for (const auto& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;
}

TEST_F(PipeCodesTest, WithoutAnsiCodesVanish) {
  DoorState.AnsiOn = false;
  const struct {
    std::string in, out;
  } rows[] = {
      {"|07Hello", "Hello"},
      {"|51|52|53|54x", "x"},
      {"||07", "|"},
      {"|7 |60 |", "|7 |60 |"},
  };
  for (const auto& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;
}

TEST_F(PipeCodesTest, GrowingTextIsCutAt255) {
  // 80 codes of 3 characters become 80 sequences of 7: far past 255.
  std::string in;
  for (int i = 0; i < 80; ++i) in += "|07";
  std::string out = Expand(in);
  ASSERT_EQ(out.size(), 255u);
  std::string want;
  for (int i = 0; i < 80; ++i) want += E + "[0;37m";
  // 255 is 36 whole sequences of 7 plus 3 characters, so the cut falls inside the 37th and leaves
  // its ESC, bracket and 0 at the end.
  EXPECT_EQ(out, want.substr(0, 255));

  // A long text with one code near the start loses its end.
  std::string tail(240, 'x');
  out = Expand("|12" + tail + "END");
  EXPECT_EQ(out, (E + "[0;1;31m" + tail + "END").substr(0, 255));
}

}  // namespace

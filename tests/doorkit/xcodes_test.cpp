// @X colour codes: the table's rules and irregular rows, malformed codes, ANSI off, and
// the 255 cut.
#include "doorkit/xcodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/records.h"

namespace {

// Passes strings through ExpandXCodes by way of the Expand helper and compares the resulting text
// with the expected ANSI sequences. The fixture reloads the shared DoorState and the four
// BbsConfig colours before each test, so a test may change either without upsetting the next.
// Worked strings cover typical and odd input, and a separate test rebuilds each XCodeTable
// sequence from the colour rules, so the table is held against a second derivation.
const std::string E = "\x1b";

class XCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDoorStateForTests();
    DoorState.AnsiOn = true;
    BbsConfig.SetStr(bc::kColor91, bc::kColorSize, ShortStr("\x1b[0;37m"));
    BbsConfig.SetStr(bc::kColor92, bc::kColorSize, ShortStr("\x1b[1;32m"));
    BbsConfig.SetStr(bc::kColor93, bc::kColorSize, ShortStr("\x1b[1;33;44m"));
    // The stored text itself starts with a valid code, so a translator that rescanned its own
    // output would yield an escape sequence here instead of these characters.
    BbsConfig.SetStr(bc::kColor94, bc::kColorSize, ShortStr("@X0F|07"));
  }
  void TearDown() override { ResetDoorStateForTests(); }
  // ExpandXCodes rewrites its argument in place, so the work is done on a copy. The inputs used
  // here fit in 255 characters, so a cut comes from the expansion.
  static std::string Expand(const std::string& in) {
    ShortStr s(in);
    ExpandXCodes(s);
    return s.Str();
  }
};

// Codes without a result differ: @X4e and @X95 have the shape of a code but no table entry and
// vanish, while @XA0 and @X0G stay as typed. A lower-case x is accepted, a lower-case colour digit
// is not.
TEST_F(XCodesTest, WorkedRows) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"@X1F", E + "[0;1;44m"},
      {"@X4E", E + "[1;33;41m"},
      {"@X07", E + "[0m" + E + "[0;37m"},
      {"@X0C", E + "[0m" + E + "[1;31m"},
      {"@X0F", E + "[0m" + E + "[1;37m"},
      {"@X70", E + "[0;30;47m"},
      {"@X84", E + "[0;31m" + E + "[5m"},
      {"@X8C", E + "[1;31m" + E + "[5m"},
      {"@X88", E + "[1;30m" + E + "[5m"},
      {"@X89", E + "[1;34m" + E + "[5m"},
      {"@X90", E + "[00m"},
      {"@X17", E + "[0;37;44m"},
      {"@X7F", E + "[0;1;47m"},
      {"@X2A", E + "[1;32;42m"},
      {"Hi @X1Fthere", "Hi " + E + "[0;1;44mthere"},
      {"@X0Ea@X0Bb", E + "[0m" + E + "[1;33ma" + E + "[0m" + E + "[1;36mb"},
      {"@x4E", E + "[1;33;41m"},
      {"@X4e", ""},
      {"@x4e", ""},
      {"@X0a", ""},
      {"@X95@X9A@X9F", ""},
      {"@XA0", "@XA0"},
      {"@XG0 @Y01 @X0G", "@XG0 @Y01 @X0G"},
      {"end @X0", "end @X0"},
      {"end @X", "end @X"},
      {"end @", "end @"},
      {"@@X01", "@" + E + "[0m" + E + "[0;34m"},
      {"a@b.c", "a@b.c"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;
}

TEST_F(XCodesTest, ConfiguredColoursGoInAsStoredAndAreNotScannedAgain) {
  EXPECT_EQ(Expand("@X91a@X92b@X93"), E + "[0;37ma" + E + "[1;32mb" + E + "[1;33;44m");
  EXPECT_EQ(Expand("@X94"), "@X0F|07");
  // An empty stored colour removes the code and puts nothing in its place.
  BbsConfig.SetStr(bc::kColor91, bc::kColorSize, ShortStr(""));
  EXPECT_EQ(Expand("x@X91y"), "xy");
}

TEST_F(XCodesTest, WithoutAnsiEveryCodeVanishes) {
  DoorState.AnsiOn = false;
  EXPECT_EQ(Expand("@X0F"), "");
  EXPECT_EQ(Expand("Hi @X1Fthere@X91@X9A"), "Hi there");
  // Text that lacks the shape of a code survives even with ANSI off.
  EXPECT_EQ(Expand("@XA0 @X0 @"), "@XA0 @X0 @");
}

TEST_F(XCodesTest, TableFollowsItsRules) {
  // Cross-check every entry against the rules, written independently of the table.
  const char digit[] = "04261537";
  const char hex[] = "0123456789ABCDEF";
  std::set<std::string> keys;
  for (const XCodeEntry& e : XCodeTable) {
    std::string key(e.Key);
    ASSERT_EQ(key.size(), 2u);
    keys.insert(key);
    int b = key[0] - '0';
    int f = int(std::string(hex).find(key[1]));
    // The low three bits select the ANSI digit, since PC and ANSI number the colours differently.
    // For 4E, b = 4 gives '1' and f = 14 gives index 6, '3', with bright set: ESC[1;33;41m.
    std::string fg(1, digit[f % 8]), bg(1, digit[b % 8]);
    std::string bright = f >= 8 ? "1" : "0";
    std::string want;
    // Background 0 has to be tested before f == 15, because 0F is a reset plus bright white, not
    // the 0;1;4x form of 1F to 7F.
    if (b == 0)
      want = E + "[0m" + E + "[" + bright + ";3" + fg + "m";
    else if (b <= 7 && f == 15)
      want = E + "[0;1;4" + bg + "m";
    else if (b <= 7)
      want = E + "[" + bright + ";3" + fg + ";4" + bg + "m";
    else if (b == 8)
      want = E + "[" + bright + ";3" + fg + "m" + E + "[5m";
    else if (f == 0)
      want = E + "[00m";
    if (b == 9 && f >= 1) {
      EXPECT_EQ(e.ConfigColor, f) << key;
      EXPECT_STREQ(e.Sequence, "") << key;
    } else {
      EXPECT_EQ(e.ConfigColor, 0) << key;
      EXPECT_EQ(std::string(e.Sequence), want) << key;
    }
    // Comparing addresses also catches a lookup that lands on another entry with the same key.
    EXPECT_EQ(FindXCode(key[0], key[1]), &e) << key;
    // Every entry is reached through the translator too (ANSI on).
    if (e.ConfigColor == 0) {
      EXPECT_EQ(Expand("@X" + key), want) << key;
    }
  }
  // Duplicates collapse in the set, so a repeated key would make it smaller than the count.
  EXPECT_EQ(keys.size(), size_t(kXCodeCount));
  EXPECT_EQ(keys.count("95"), 0u);
  EXPECT_EQ(keys.count("94"), 1u);
  EXPECT_EQ(FindXCode('9', '5'), nullptr);
  EXPECT_EQ(FindXCode('0', 'a'), nullptr);
  EXPECT_EQ(FindXCode('A', '0'), nullptr);
}

TEST_F(XCodesTest, GrowingTextIsCutAt255) {
  // 255 characters in; the code grows by 7, so the translation loses "END" and more.
  std::string tail(248, 'x');
  std::string out = Expand("@X0F" + tail + "END");
  // The code's 4 characters become 11, leaving room for 244 of the 248 x's.
  EXPECT_EQ(out, (E + "[0m" + E + "[1;37m" + tail).substr(0, 255));
  EXPECT_EQ(out.size(), 255u);

  std::string many;
  for (int i = 0; i < 60; ++i) many += "@X07";
  std::string want;
  for (int i = 0; i < 60; ++i) want += E + "[0m" + E + "[0;37m";
  // Sixty codes expand to 660 characters. The limit holds 23 whole sequences (253) plus two
  // characters, so the cut falls inside an escape sequence.
  EXPECT_EQ(Expand(many), want.substr(0, 255));
}

}  // namespace

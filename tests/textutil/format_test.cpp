// Numbers, padding, centring, capitals, and the time and date styles on a set clock.
#include "textutil/format.h"

#include <gtest/gtest.h>

#include "machine/clock.h"

namespace {

// The width is a minimum, so 123456 at width 3 comes back whole. The lowest int32_t is written as
// -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
TEST(IntToStr, RightAlignsAndNeverShortens) {
  const struct {
    int32_t v;
    uint8_t w;
    const char* s;
  } rows[] = {
      {-5, 4, "  -5"},      {123456, 3, "123456"}, {0, 0, "0"},   {7, 0, "7"},
      {42, 5, "   42"},     {-2147483647 - 1, 0, "-2147483648"}, {2147483647, 12, "  2147483647"},
  };
  // The width is cast to int for the failure message, since a uint8_t would be streamed as a
  // character.
  for (const auto& r : rows) EXPECT_EQ(IntToStr(r.v, r.w), r.s) << r.v << "/" << int(r.w);
}

// A number that fits 32 bits is cut to its low 16: 70000 - 65536 = 4464, and 2147483647 ends in
// 0xFFFF, which is -1. Leading spaces are skipped, but a tab, a trailing space or a space after
// the sign gives 0.
TEST(StrToInt, ReadsDecimalAndHexOrGivesZero) {
  const struct {
    const char* s;
    int16_t v;
  } rows[] = {
      {"", 0},        {"  42", 42},    {"42 ", 0},     {"-7", -7},      {"+7", 7},
      {"$1F", 31},    {"$1f", 31},     {"-$10", -16},  {"x", 0},        {"-", 0},
      {"$", 0},       {"+", 0},        {"4x", 0},      {"70000", 4464}, {"32768", -32768},
      {"65535", -1},  {"2147483647", -1}, {"2147483648", 0}, {"-2147483648", 0},
      {"99999999999999999999", 0},    {" - 5", 0},     {"\t5", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(StrToInt(r.s), r.v) << '"' << r.s << '"';
}

TEST(PadRight, CutsOrFillsToExactWidth) {
  EXPECT_EQ(PadRight("abc", 5, '.'), "abc..");
  EXPECT_EQ(PadRight("abc", 2, '.'), "ab");
  EXPECT_EQ(PadRight("abc", 0, '.'), "");
  EXPECT_EQ(PadRight("", 3, char(196)), "\xC4\xC4\xC4");
  EXPECT_EQ(PadRight("x", 255, ' ').Length(), 255);
}

// With 5 - 2 = 3 cells to fill, one goes left and two right. Cutting rounds the same way: six
// characters to three drops one on the left and two on the right, leaving bcd.
TEST(CenterStr, ExtraFillGoesRightAndLongTextKeepsItsMiddle) {
  EXPECT_EQ(CenterStr("ab", 5, '*'), "*ab**");
  EXPECT_EQ(CenterStr("ab", 6, '*'), "**ab**");
  EXPECT_EQ(CenterStr("abcdefg", 3, '*'), "cde");
  EXPECT_EQ(CenterStr("abcdef", 3, '*'), "bcd");
  EXPECT_EQ(CenterStr("abc", 3, '*'), "abc");
  EXPECT_EQ(CenterStr("", 4, char(250)), "\xFA\xFA\xFA\xFA");
  EXPECT_EQ(CenterStr("abc", 0, '*'), "");
}

TEST(UpperStr, OnlyAsciiLettersChange) {
  EXPECT_EQ(UpperStr("abc xyz 09!~{ \x81\xE1 Zz"), "ABC XYZ 09!~{ \x81\xE1 ZZ");
  EXPECT_EQ(UpperStr(""), "");
}

TEST(TwoDigitsAndLeftStr, Basics) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(5), "05");
  EXPECT_EQ(TwoDigits(10), "10");
  // Two digits is the least, not the limit: a longer number keeps all its digits.
  EXPECT_EQ(TwoDigits(1997), "1997");
  EXPECT_EQ(LeftStr(3, "Sunday"), "Sun");
  EXPECT_EQ(LeftStr(9, "May"), "May");
  EXPECT_EQ(LeftStr(0, "May"), "");
}

// Days count from 0 for Sunday, months from 1 for January.
TEST(NameTables, DaysAndMonths) {
  EXPECT_EQ(DayNames[0], "Sunday");
  EXPECT_EQ(DayNames[3], "Wednesday");
  EXPECT_EQ(DayNames[6], "Saturday");
  EXPECT_EQ(MonthNames[1], "January");
  EXPECT_EQ(MonthNames[9], "September");
  EXPECT_EQ(MonthNames[12], "December");
}

class ClockTest : public ::testing::Test {
 protected:
  // The virtual clock outlives the test that set it, so the real one is put back for whatever runs
  // next in the process.
  void TearDown() override { machine::UseRealClock(); }
  static void At(int year, int month, int day, int dow, int h, int m, int s) {
    machine::LocalDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.dow = dow;
    t.hour = h;
    t.minute = m;
    t.second = s;
    machine::UseVirtualClock(t);
  }
};

// In styles u and U hour 0 stays 0, and from 13 on 12 is subtracted and the result fills two
// columns: 13 becomes " 1", while 9 in the morning is not padded.
TEST_F(ClockTest, TimeStyles) {
  const struct {
    int h, m, s;
    char style;
    const char* text;
  } rows[] = {
      {12, 0, 0, 'u', "12:00:00 p.m."},   {0, 0, 7, 'u', "0:00:07 a.m."},
      {13, 0, 0, 'u', " 1:00:00 p.m."},   {13, 5, 5, 'U', " 1:05:05 p.m."},
      {23, 59, 59, 'U', "11:59:59 p.m."}, {9, 5, 9, 'U', "9:05:09 a.m."},
      {0, 15, 0, 'U', "0:15:00 a.m."},    {11, 59, 59, 'U', "11:59:59 a.m."},
      {22, 0, 0, 'U', "10:00:00 p.m."},   {7, 8, 9, 'E', "7:08:09"},
      {14, 5, 9, 'e', "14:05:09"},        {0, 0, 0, 'Z', "0:00:00"},
  };
  for (const auto& r : rows) {
    At(1997, 1, 5, 0, r.h, r.m, r.s);
    EXPECT_EQ(TimeStr(r.style), r.text) << r.h << ":" << r.m << ":" << r.s << " " << r.style;
  }
}

// A letter with no style of its own, such as x or a space, gets the same year-first form as E.
TEST_F(ClockTest, DateStyles) {
  At(1997, 1, 5, 0, 10, 0, 0);
  EXPECT_EQ(DateStr('L'), "Sunday January 5, 1997");
  EXPECT_EQ(DateStr('l'), "Sunday January 5, 1997");
  EXPECT_EQ(DateStr('M'), "Sun 1997-01-05");
  EXPECT_EQ(DateStr('m'), "Sun 1997-01-05");
  EXPECT_EQ(DateStr('U'), "01/05/97");
  EXPECT_EQ(DateStr('E'), "97-01-05");
  EXPECT_EQ(DateStr(' '), "97-01-05");

  At(2001, 1, 5, 5, 10, 0, 0);
  EXPECT_EQ(DateStr('U'), "01/05/01");
  At(2024, 12, 25, 3, 10, 0, 0);
  EXPECT_EQ(DateStr('L'), "Wednesday December 25, 2024");
  EXPECT_EQ(DateStr('M'), "Wed 2024-12-25");
  EXPECT_EQ(DateStr('x'), "24-12-25");
}

}  // namespace

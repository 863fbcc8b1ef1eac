// ShortStr cuts every operation at 255 characters and treats bytes as bytes.
#include "platform/shortstr.h"

#include <gtest/gtest.h>

// Grows ShortStr by appending, joining, converting, repeating and inserting, then edits and
// searches it with positions counted from 0.
TEST(ShortStr, EveryGrowthIsCutAt255) {
  ShortStr s = ShortStr::Repeat('a', 250);
  s += "0123456789";
  EXPECT_EQ(s.Length(), 255);
  // Only five of the ten digits fit after 250 characters, so '4' is the last one kept.
  EXPECT_EQ(s[254], '4');
  ShortStr t = s + "more";
  EXPECT_EQ(t.Length(), 255);
  EXPECT_EQ(ShortStr(std::string(300, 'x')).Length(), 255);
  EXPECT_EQ(ShortStr::Repeat('x', 999).Length(), 255);
  s.Insert(0, "abc");
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s.Sub(0, 4), "abca");
}

TEST(ShortStr, EditingAndSearching) {
  ShortStr s = "hello world";
  EXPECT_EQ(s.Find('o'), 4);
  EXPECT_EQ(s.Find('o', 5), 7);
  EXPECT_EQ(s.Find("wor"), 6);
  EXPECT_EQ(s.Find('z'), -1);
  s.Delete(0, 6);
  EXPECT_EQ(s, "world");
  s.Delete(3, 99);
  EXPECT_EQ(s, "wor");
  EXPECT_EQ(s[3], 0) << "a read past the end gives 0";
  EXPECT_EQ(s.Sub(1), "or");
  EXPECT_EQ(s.Sub(9), "");
  // The explicit length keeps the zero byte from ending the string.
  ShortStr bytes = std::string("\xdb\x00\xff", 3);
  EXPECT_EQ(bytes.Length(), 3);
  EXPECT_EQ(bytes.Byte(0), 0xDB);
  EXPECT_EQ(bytes.Byte(2), 0xFF);
}

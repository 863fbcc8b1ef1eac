// Number, padding, time and date texts.
#include "textutil/format.h"

#include <cstdio>

#include "machine/clock.h"

const ShortStr DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
// Entry 0 lets a month number index the table directly, and gives DateStr an empty name for a
// month out of range.
const ShortStr MonthNames[13] = {"",     "January", "February",  "March",   "April",
                                 "May",  "June",    "July",      "August",  "September",
                                 "October", "November", "December"};

namespace {

ShortStr Decimal(int64_t v) {
  // The longest int64_t takes 20 characters with its sign, so 24 bytes hold it and the terminator.
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return ShortStr(std::string_view(buf, n > 0 ? size_t(n) : 0));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ShortStr IntToStr(int32_t value, uint8_t width) {
  ShortStr digits = Decimal(value);
  if (digits.Length() >= width) return digits;
  return ShortStr::Repeat(' ', width - digits.Length()) + digits;
}

int16_t StrToInt(const ShortStr& s) {
  int i = 0, n = s.Length();
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  // One sign at most, ahead of the "$": "-$10" is -16, while "--5" or "- 5" fails in the digit
  // loop and gives 0.
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < n && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= n) return 0;
  // Magnitude is kept below 2^33 so the range test cannot overflow.
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    int d = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return 0;
    magnitude = magnitude * base + d;
    if (magnitude > (int64_t(1) << 32)) return 0;
  }
  int64_t value = negative ? -magnitude : magnitude;
  // The 32-bit range is tested before the cut to 16 bits: "70000" passes and wraps to 4464,
  // "$FFFF" reads as -1, but "$FFFFFFFF" is too large and gives 0.
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return int16_t(uint16_t(uint32_t(int32_t(value)) & 0xFFFF));
}

ShortStr PadRight(const ShortStr& s, uint8_t width, char fill) {
  ShortStr r = s.Sub(0, width);
  if (r.Length() < width) r += ShortStr::Repeat(fill, width - r.Length());
  return r;
}

ShortStr CenterStr(const ShortStr& s, uint8_t width, char fill) {
  int len = s.Length();
  // Drops half the excess on the left, rounded down: "abcdef" in width 3 starts at index 1 and
  // gives "bcd".
  if (len > width) return s.Sub((len - width) / 2, width);
  ShortStr r = ShortStr::Repeat(fill, width);
  // Rounding down puts the odd fill character on the right: 3 characters in width 6 start at index
  // 1, with two fills after them.
  int at = (width - len) / 2;
  for (int i = 0; i < len; ++i) r.Set(at + i, s[i]);
  return r;
}

ShortStr TimeStr(char style) {
  // Read once, so hour, minute and second belong to the same moment.
  machine::LocalDateTime now = machine::LocalNow();
  ShortStr tail = ":" + TwoDigits(uint16_t(now.minute)) + ":" + TwoDigits(uint16_t(now.second));
  if (UpCase(style) != 'U') return Decimal(now.hour) + tail;
  // Hours from 13 on are padded to two places, so 13:05:09 becomes " 1:05:09 p.m."; morning hours
  // are not padded.
  if (now.hour >= 13) return IntToStr(now.hour - 12, 2) + tail + " p.m.";
  if (now.hour == 12) return "12" + tail + " p.m.";
  return Decimal(now.hour) + tail + " a.m.";
}

ShortStr DateStr(char style) {
  machine::LocalDateTime now = machine::LocalNow();
  ShortStr yyyy = Decimal(now.year);
  // The double modulus keeps the index within 0-6 even for a negative day: -1 gives 6.
  const ShortStr& day = DayNames[(now.dow % 7 + 7) % 7];
  const ShortStr& month = MonthNames[(now.month >= 1 && now.month <= 12) ? now.month : 0];
  switch (UpCase(style)) {
    case 'L':
      return day + " " + month + " " + Decimal(now.day) + ", " + yyyy;
    case 'M':
      return LeftStr(3, day) + " " + yyyy + "-" + TwoDigits(uint16_t(now.month)) + "-" +
             TwoDigits(uint16_t(now.day));
    default: {
      ShortStr yy = yyyy.Sub(2);
      ShortStr mm = TwoDigits(uint16_t(now.month)), dd = TwoDigits(uint16_t(now.day));
      if (UpCase(style) == 'U') return mm + "/" + dd + "/" + yy;
      return yy + "-" + mm + "-" + dd;
    }
  }
}

ShortStr UpperStr(const ShortStr& s) { return UpCase(s); }

ShortStr TwoDigits(uint16_t n) {
  ShortStr d = Decimal(n);
  return n < 10 ? "0" + d : d;
}

ShortStr LeftStr(uint8_t n, const ShortStr& s) { return s.Sub(0, n); }

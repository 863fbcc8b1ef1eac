// Small text functions for what the door shows: numbers in fields, padding and centring,
// the time and date in fixed styles, a number read back from text, capitals.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

// Indexed by day of the week, 0 = Sunday.
extern const ShortStr DayNames[7];
// Indexed 1-12; entry 0 is empty.
extern const ShortStr MonthNames[13];

// Decimal, spaces on the left up to width; never shortened.
ShortStr IntToStr(int32_t value, uint8_t width);
// Decimal or $hex with optional leading spaces and sign; 0 for anything else. The low 16
// bits of the value, read as signed.
int16_t StrToInt(const ShortStr& s);
// Exactly width characters: s cut or filled on the right.
ShortStr PadRight(const ShortStr& s, uint8_t width, char fill);
// Exactly width characters with s centred (extra fill on the right); a longer s keeps
// its middle.
ShortStr CenterStr(const ShortStr& s, uint8_t width, char fill);
// U: 12-hour form with a.m./p.m.; any other style: 24-hour H:MM:SS.
ShortStr TimeStr(char style);
// L: "Sunday January 5, 1997"; M: "Sun 1997-01-05"; U: "01/05/97"; other: "97-01-05".
ShortStr DateStr(char style);
ShortStr UpperStr(const ShortStr& s);
// n in decimal, with a 0 in front when it has one digit.
ShortStr TwoDigits(uint16_t n);
ShortStr LeftStr(uint8_t n, const ShortStr& s);

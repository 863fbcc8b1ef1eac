// The result a translator builds: a buffer of 255 characters and its length, kept in a
// local so the per-character loop stays in registers; every append is cut at 255, as
// every concatenation of a ShortStr is.
#pragma once

#include <string_view>

#include "platform/shortstr.h"

using TextBuf = char[ShortStr::kMax];

// Appends s to the len characters in buf, cut at 255; returns the new length. Byte by
// byte on purpose: the pieces are a few characters long.
inline int PutText(char* buf, int len, std::string_view s) {
  for (char c : s) {
    if (len >= ShortStr::kMax) break;
    buf[len++] = c;
  }
  return len;
}

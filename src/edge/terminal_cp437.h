// Code page 437 as Unicode: the glyph of every byte the text screen can hold (the control
// range 0x00-0x1F and 0x7F included), as UTF-8 for the terminal, and the way back for typed
// characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

// The Unicode code point shown for a screen byte (0x00 shows as a space).
uint32_t Cp437ToUnicode(uint8_t ch);

// The UTF-8 bytes of a screen byte's glyph (1 to 3 bytes, no terminator). Plain data, so
// the signal-time screen dump can use it.
struct Utf8Glyph {
  char bytes[3];
  uint8_t len;
};
const Utf8Glyph& Cp437Utf8(uint8_t ch);
// All 256 glyphs, indexed by screen byte, for loops over many cells.
const Utf8Glyph* Cp437Utf8Table();

inline void AppendCp437(std::string& out, uint8_t ch) {
  const Utf8Glyph& g = Cp437Utf8(ch);
  out.append(g.bytes, g.len);
}

// The byte 0x80-0xFF whose glyph is the code point, or -1 when code page 437 has none.
// Only the upper half is searched: the control-range glyphs would type control keys.
int UnicodeToCp437(uint32_t cp);

}  // namespace machine

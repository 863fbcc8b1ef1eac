// The host's @X colour codes: "@X" and two hex digits, background (or a special row)
// then foreground, become ANSI colour sequences from a fixed table.
#pragma once

#include <array>
#include <cstdint>

#include "platform/shortstr.h"

struct XCodeEntry {
  char Key[3];         // the two digits as written, capitals for A-F
  char Sequence[16];   // the ANSI text, empty for a configured colour
  uint8_t ConfigColor; // 1-4: insert BbsConfig.Color91..Color94 as stored; 0: Sequence
};

constexpr int kXCodeCount = 149;
// 00-0F, 10-7F, 80-8F and 90-94; 95-9F have no entry.
extern const std::array<XCodeEntry, kXCodeCount> XCodeTable;

// The entry for a key exactly as written (no upper-casing), or null.
const XCodeEntry* FindXCode(char c2, char c3);

// Replaces every @Xnn code in text, left to right; with ANSI off the codes vanish.
// Malformed codes stay as text; inserted sequences are not scanned again.
void ExpandXCodes(ShortStr& text);

// The one-line input field, drawn with characters and cursor-left only so that it works
// the same on both screens wherever it starts.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void DoorEditLine(ShortStr& text, uint8_t maxLen, bool clear, bool upper, char fill);

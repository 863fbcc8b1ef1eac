// Pipe colour codes: "|" and two digits 00-59 become ANSI colour sequences, or nothing
// when the caller has no ANSI.
#pragma once

#include "platform/shortstr.h"

// 00-15 foreground, 20-35 blinking foreground, 40-47 background, 51-54 the configured
// colours as stored; other numbers vanish. Produced sequences are not scanned again.
void ExpandPipeCodes(ShortStr& text);

// The sysop's two-line status bar on the top rows of the local screen.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void ShowBarPage(uint8_t n);
void DrawBar(const ShortStr& line1, const ShortStr& line2);
void WriteBarLine(const ShortStr& line);
void RemoveBar();
void DrawBarText(uint8_t fg, uint8_t bg, uint8_t column, uint8_t row, const ShortStr& text);
// The minutes-left field of page 2, 3 columns: "---" when no drop file gave a time limit.
ShortStr BarMinutesLeft();
// The about line of page 9.
ShortStr BarAboutLine();

// The local console services of the run time: window, cursor, text attribute, text
// modes, keys with the two-step extended-key convention, speaker, delay, direct-video
// switch, the break check, and the standard text output channel.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shortstr.h"

// Current text attribute: foreground bits 0-3, background 4-6, blink 7.
extern uint8_t TextAttr;
// On by default; -D turns it off (output then goes through the video BIOS).
extern bool DirectVideo;
// The current video mode: 3 colour, 7 mono, 3 + 0x100 colour with the 8x8 font.
extern uint16_t LastMode;

constexpr uint16_t kCrtCO80 = 3;
constexpr uint16_t kCrtMono = 7;
constexpr uint16_t kCrtFont8x8 = 0x100;

// Brings the console up on the machine's screen. end_program is how a Ctrl-Break ends the
// program: the run time, which starts the console and sits above it, passes its Halt.
using CrtEndFn = void (*)(int code);
void CrtInit(CrtEndFn end_program);

// Screen output at the cursor in TextAttr, inside the window. CR, LF, BS and BEL act as
// control characters; writing past the bottom-right corner scrolls the window.
void CrtWriteChar(char ch);
void CrtWrite(std::string_view s);
inline void CrtWrite(const ShortStr& s) { CrtWrite(s.View()); }

// The standard text output channel: shown on the screen like CrtWrite and, where the sysop
// reads it outside the screen (a pipe, or before the terminal is taken over), printed as
// text. Help, start-up errors and carrier messages go here.
void ConWriteStd(std::string_view s);
void ConWriteStdLn(std::string_view s);

// Window-relative, 1-based; positions outside the window are ignored.
void CrtGotoXY(int x, int y);
int CrtWhereX();
int CrtWhereY();
// Screen coordinates, 1-based; an invalid rectangle is ignored. Homes the cursor.
void CrtWindow(int x1, int y1, int x2, int y2);
int CrtWindowTop();     // 1-based screen row of the window's first line
int CrtWindowBottom();  // 1-based screen row of the window's last line
int CrtScreenRows();
void CrtClrScr();
void CrtClrEol();
void CrtTextColor(uint8_t color);
void CrtTextBackground(uint8_t color);
void CrtTextMode(uint16_t mode);

bool CrtKeyPressed();
// The next key; an extended key arrives as 0 and then its scan code.
char CrtReadKey();

// The line the sysop's terminal shows, cleared, when it is next handed to a command
// processor (a Linux shell ignores PROMPT, so the way back is said here).
void CrtShellNote(std::string_view line);

void CrtSound(unsigned hz);
void CrtNoSound();
void CrtDelay(unsigned ms);

// Ctrl-Break: if one is pending, empties the keyboard buffer, writes "^C" and a line end,
// and ends the program with exit code 255. Done by every key read and screen output.
void CrtCheckBreak();

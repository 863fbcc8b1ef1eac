// The local console's Linux edge: the text screen drawn on the sysop's terminal (or kept
// headless), the terminal's keys decoded into BIOS keystrokes, the standard text output
// channel, and the screen dump.
#pragma once

#include <cstddef>
#include <string>

#include "edge/watch.h"

namespace machine {

// Reads VANTOR_CONSOLE, VANTOR_SCREEN_DUMP and VANTOR_WATCH; registers the keyboard input source and
// the render hook with the idle wait. Does not touch the terminal yet.
void ConsoleInit();

// The standard text output channel (help screen, start-up errors, "No carrier..."). The
// run time has already put the text into the screen cells; this makes it readable where
// the sysop looks: printed as UTF-8 lines while the terminal has not been taken over (and
// always when standard output is not a terminal), drawn with the screen afterwards.
void ConsoleStdWrite(const char* data, size_t n);

// The program draws on the screen: on a terminal the renderer takes it over (raw mode,
// full redraw); later changes are drawn by difference at idle points.
void ConsoleScreenUsed();

// Draws pending changes now (the idle wait does this by itself).
void ConsoleFlush();

// Restores the terminal (cooked mode, colours reset, cursor shown and left below the last
// drawn line, nothing cleared) and writes VANTOR_SCREEN_DUMP. Safe to call more than once.
void ConsoleShutdown();

// Hands the terminal to a child process in its normal mode, and takes it back (redrawing).
void ConsoleHandOver();
void ConsoleTakeBack();

// The next hand-over starts on a cleared terminal showing this line first (how the sysop
// comes back from a command processor). Used by that hand-over only.
void ConsoleSetHandOverNote(const std::string& line);

// A one-line notice on the sysop's terminal (a program waiting for something outside),
// shown until it is replaced or an empty line removes it. Nothing without a terminal.
void ConsoleNotice(const std::string& line);

// A line for the sysop shown a few seconds on the last line of the sysop's terminal once the
// screen is drawn (over the screen's last row when the terminal has none to spare); for
// what would go to the log when there is none and standard error is that terminal.
// Nothing without a terminal.
void ConsoleAlert(const std::string& line);

// Rings the sysop's terminal's bell; nothing without a terminal.
void ConsoleBell();

// The caller's line is the process's standard input/output: the console keeps off them.
void ConsoleSetLineOnStdio(bool on);
bool ConsoleLineOnStdio();

bool ConsoleIsTerminal();
// The sysop's terminal as the console reads it (input) or draws on it, for a program the
// console is handed over to; -1 when the console is not a terminal.
int ConsoleTerminalFd(bool input);
// The terminal a child process is handed: the sysop's terminal, or without one a terminal
// relayed to the viewers watching (the shell through `pcehost watch`); -1 when neither.
int ConsoleChildTerminalFd(bool input);
// The TERM of the viewers' terminal handed to a child, empty when it is not theirs (the
// child's environment then keeps its own).
std::string ConsoleChildTerminalType();

// The program names its place (a DOS directory, empty for the current one) and number:
// the console is then served to viewers at VANTOR_WATCH, by default at
// <directory>/.vantor/node<N>.sock, until the program ends. A place that cannot be served
// is reported once (standard error, when that is not the screen) and the program goes on.
void ConsoleServeWatch(const std::string& dos_dir, int node);
// The socket path served, empty when none.
std::string ConsoleWatchPath();
// What the program is about, for the status query (`pcehost nodes`).
void ConsoleSetNodeStatus(const NodeStatus& s);

// Where the console's notices go: events (a viewer attached, left or was refused) and
// problems (the console cannot be served). Without hooks, problems go to standard error
// when that is not the sysop's screen, and events nowhere.
using ConsoleNoticeFn = void (*)(const std::string& words);
void ConsoleSetNoticeHooks(ConsoleNoticeFn event, ConsoleNoticeFn problem);

// The screen as the dump file holds it: R lines of 80 characters (UTF-8), then R lines of
// 160 hex digits, the attribute byte of each cell.
std::string ConsoleSnapshot();

// The standard output channel's text as it is printed: code page 437 as UTF-8, CR LF as LF,
// a lone CR and BEL left out.
std::string ConsoleStdText(const char* data, size_t n);

}  // namespace machine

// The screen dump: the text screen as R lines of 80 characters (code page 437 as UTF-8)
// followed by R lines of 160 hexadecimal digits, the attribute byte of each cell.
#pragma once

#include <string>

#include "machine/video.h"

namespace machine {

std::string ScreenDumpText(const TextScreen& s);

// Writes the dump to path (created or replaced). Uses only open, write and close on a
// stack buffer, so it may run from a signal handler. When the file cannot be written whole
// it says so on standard error, removes what was written and returns false.
bool WriteScreenDump(const char* path, const TextScreen& s);

}  // namespace machine

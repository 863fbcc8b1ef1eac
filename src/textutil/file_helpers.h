// File helpers for files shared between nodes: an existence test, the DOS sharing mode
// used by later opens, a text channel that opens its file with that sharing mode, and the
// state of a text channel.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/shortstr.h"

// True when DOS reports attributes for the name (cut to 79 characters) and it is neither
// a directory nor a volume label. No search along a path is made.
bool FileExists(const ShortStr& name);
// True when DOS reports the name (a trailing backslash allowed) as a directory.
bool DirectoryExists(const ShortStr& name);

// Read and write access, with the sharing chosen by what other programs may still do:
// (true, true) deny none 0x42, (true, false) deny write 0x22, (false, true) deny read
// 0x32, (false, false) exclusive 0x12. Stays in force for every later open.
void SetShareMode(bool allowRead, bool allowWrite);

// Makes the channel a closed text channel for the file whose open passes the sharing
// mode just set to DOS; then open it with Reset, Rewrite or Append as usual.
void AssignShared(rt::TextRec& channel, const ShortStr& name, bool allowRead, bool allowWrite);

// 1 closed, 2 open for input, 3 open for output, 4 open for input and output, 0 for a
// channel never set up.
uint8_t ChannelState(const rt::TextRec& channel);

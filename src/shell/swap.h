// Running a program from the door: the command processor or a command, with the door's
// memory swapped out while it runs.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

// Runs program (empty: the command processor) with the parameter text while the door's
// memory is swapped out to EMS, XMS or a file as method allows (0: the child replaces the
// door), or without swapping when DOS already has more than needed paragraphs free.
// useEnvCopy gives the child the environment copy. Returns the child's termination type
// and exit code (high and low byte), or the engine's own codes (hex 100-6FF).
// Removes the swap files a door of this user left in the swap directory when it was
// killed while its child ran: those whose owning process no longer runs.
void RemoveLeftoverSwapFiles();

uint16_t ExecSwapped(const ShortStr& program, const ShortStr& params, uint16_t method,
                     uint16_t needed, bool useEnvCopy);

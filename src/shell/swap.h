// Running a program from the door: the command processor or a command, with the door's
// memory swapped out while it runs.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

// Runs program (empty: the command processor) with the parameter text. Returns the
// child's termination type and exit code (high and low byte), or the engine's own codes.
uint16_t ExecSwapped(const ShortStr& program, const ShortStr& params, uint16_t method,
                     uint16_t needed, bool useEnvCopy);

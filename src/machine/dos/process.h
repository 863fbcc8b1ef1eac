// The running program as DOS sees it: its program header (PSP) and its environment block,
// built at power-on from the Linux process environment.
#pragma once

#include <cstdint>

namespace machine {

// Builds the environment block (NAME=value strings, each zero-terminated, then an empty
// string) from the process environment, and the program header that points to it.
void DosProcessInit();
uint16_t CurrentPsp();
uint16_t EnvironmentSegment();
// Size in bytes of the environment block's memory.
uint16_t EnvironmentSize();

}  // namespace machine

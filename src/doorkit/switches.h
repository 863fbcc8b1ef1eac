// The command-line switches every door accepts, read in two passes around the host files.
#pragma once

#include <cstdint>

void ReadSwitchesEarly();
void ReadSwitchesLate();
void ReadNodeSwitch();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void StartupError(uint8_t code);

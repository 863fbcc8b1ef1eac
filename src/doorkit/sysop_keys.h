// The sysop's hot keys at the local keyboard: bar pages, time and security changes, marks,
// bell, screen lines, chat, garbage, clear screen, type a file, shell, hang-up, lockout, quit.
#pragma once

#include <cstdint>

#include "doorkit/key_input.h"

bool SysopKey(KeyCode& key);
void ToggleScreenLines();
bool HasEgaVga();
void ShortBeep();
// Reseeds Alt-G's generator (tests); it is seeded from the system's entropy at first use.
void SeedGarbage(uint32_t seed);

// The BIOS of the emulated PC: data area initialisation, the keyboard type-ahead ring and
// shift flags, the tick count, and the keyboard (16h), time (1Ah) and idle (15h, 2Fh)
// services.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

void BiosInit();

// Queues a keystroke for the type-ahead ring (false when the queue is full). shift holds the Shift flag bits that were down when
// the key was typed; they show in 0040:0017 from the moment the key is read.
bool BiosPushKey(uint8_t ch, uint8_t scan, uint8_t shift = 0);
// Keystrokes enter the ring one at a time, when the program has taken the one before.
bool BiosKeyAvailable();
// Forgets keystrokes that have not reached the ring yet.
void BiosDropPendingKeys();
// Keys typed and not yet read by the program: those waiting and those in the ring.
size_t BiosPendingKeyCount();
int BiosKeyCount();

// Refreshes 0040:006C from the clock and returns it (a safe point). Its reader is woken
// at the next tick, when the count it read is out of date.
uint32_t BiosTicks();
// The same for a reader that says itself which count it waits for (WakeAtTick), such as
// a timer counting whole seconds, so that its wait does not end at every tick.
uint32_t BiosTicksQuiet();

// Software interrupt numbers served here.
constexpr uint8_t kIntKeyboard = 0x16;
constexpr uint8_t kIntTime = 0x1A;
constexpr uint8_t kIntSystem = 0x15;
constexpr uint8_t kIntMultiplex = 0x2F;


}  // namespace machine

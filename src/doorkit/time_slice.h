// Giving the processor away under a multitasker (DESQview, Windows, OS/2) while the door
// waits: for a key, for room to send, for the line to empty.
#pragma once

// Interrupt 15h with AX = 1000h, then interrupt 2Fh with AX = 1680h; the other registers
// go in as the previous call left them.
void ReleaseTimeSlice();

// Power-on of the emulated PC with its Linux side: memory, BIOS, video, console, speaker,
// DOS, serial ports and their lines, EMS and XMS, each configured from the VANTOR_*
// environment settings, and the machine's backends wired to the edge that serves them.
#pragma once

namespace machine {

// Brings the machine up. Settings that cannot be used are collected as one line each
// (MachineSettingErrors in machine/settings.h); the run time shows them and stops the
// program (exit 78).
void MachineInit();

// Puts every Linux-side resource back (terminal, WAV file, endpoints). Idempotent.
void MachineShutdown();

}  // namespace machine

// Power-on of the emulated PC: memory, BIOS, video, console, speaker, DOS, serial ports,
// EMS and XMS, each configured from the VANTOR_* environment settings.
#pragma once

#include <string>
#include <vector>

namespace machine {

// Brings the machine up. Settings that cannot be used are collected as one line each
// ("VANTOR_COM1=...: reason"); the run time shows them and stops the program (exit 78).
void MachineInit();
const std::vector<std::string>& MachineSettingErrors();
void AddMachineSettingError(const std::string& line);
// Forgets the problems collected so far, for a caller that reads settings again after
// changing the environment and judges each reading on its own.
void ClearMachineSettingErrors();

// Puts every Linux-side resource back (terminal, WAV file, endpoints). Idempotent.
void MachineShutdown();

}  // namespace machine

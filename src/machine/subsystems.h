// Start-up and shutdown entry points of the machine's device and service modules,
// called in this order by power-on (MachineInit) and in reverse by MachineShutdown.
#pragma once

namespace machine {

void DosFilesInit();      // drives, paths, handles, sharing (dos/)
void DosMemoryInit();     // memory arena services
void DosExecInit();       // EXEC, program end and the services around them
void ExpandedMemoryInit();  // EMS (int 67h) and XMS
void PicInit();           // the two 8259s on the io bus, wired to the CPU (fresh each call)
void SerialInit();        // UARTs on the io bus and the interrupt controllers (VANTOR_UART)
void FossilInit();        // FOSSIL service on int 14h (VANTOR_FOSSIL)
void SerialShutdown();
void PicShutdown();

}  // namespace machine

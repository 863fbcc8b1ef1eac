// Start-up of the door: module start-up of every subsystem in dependency order, and
// DoorStart (exit handler, local screen, command line, host files, mode, caller's port).
#pragma once

// Runs every module's start-up once, in order: run time and local console, the serial
// layer's helpers, no-port set, FOSSIL and UART drivers, timers, port operations, shell
// and environment, console utilities and emulator, door core.
void VantorModulesInit();
void DoorModuleInit();
void DoorStart();

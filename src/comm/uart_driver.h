// The UART driver: runs a port directly on an 8250/16450/16550/16550A and the 8259
// controllers through port I/O and the interrupt vectors, as on a PC. Chip handling,
// line settings and open/close live here; rings and the interrupt handler in uart_isr.
#pragma once

#include <cstdint>

#include "comm/port.h"

// Address tables, one entry per port index 0..7 (COM1..COM8).
extern uint16_t UartBase[8];
extern uint8_t UartIrq[8];
extern uint8_t UartVector[8];
// COM3/COM4 address mode: 0 PS/2, 1 AT, 2 PS/2 when the machine is one, 3 leave the tables.
extern uint8_t Com34Mode;

// Chip types reported by DetectUartType.
constexpr uint8_t kUartNone = 0;
constexpr uint8_t kUart8250B = 1;
constexpr uint8_t kUart16450 = 2;
constexpr uint8_t kUart16550 = 3;
constexpr uint8_t kUart16550A = 4;

void InstallUartDriver();
uint8_t DetectUartType(uint16_t base, bool checkPresence);
bool UartFifoOn(uint16_t base);
void SetUartFifo(uint16_t base, bool on, uint8_t triggerLevel);
void SaveUartState(uint16_t base, PortSaveArea& area);
void RestoreUartState(uint16_t base, const PortSaveArea& area);
bool IsPs2Machine();

// Module start-up: the driver's set installed, the exit hook chained, the slots cleared.
void UartModuleInit();

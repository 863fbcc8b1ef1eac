// The serial ports' lines: what VANTOR_COM1..8 name, opened and attached to the UARTs.
#pragma once

namespace machine {

// Opens the line of every COM port given a setting and attaches it (creating the UART of a
// port above COM4); a line that cannot be opened is a setting problem and leaves its port
// with nothing attached. A line on standard I/O keeps the console off it.
void SerialOpenLines();

}  // namespace machine

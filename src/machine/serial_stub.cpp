// Placeholder until the serial devices exist.
#include "machine/subsystems.h"
namespace machine {
void SerialInit() {}
void SerialShutdown() {}
}  // namespace machine

// Placeholder until the DOS memory arena, EMS and XMS exist.
#include "machine/subsystems.h"
namespace machine {
void DosMemoryInit() {}
void ExpandedMemoryInit() {}
}  // namespace machine

// Placeholder until the DOS file services exist.
#include "machine/subsystems.h"
namespace machine {
void DosFilesInit() {}
}  // namespace machine

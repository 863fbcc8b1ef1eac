// Placeholder until the FOSSIL service exists.
#include "machine/subsystems.h"
namespace machine {
void FossilInit() {}
}  // namespace machine

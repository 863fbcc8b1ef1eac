// Placeholder speaker until the backends exist.
#include "machine/speaker.h"
namespace machine {
void SpeakerInit() {}
void SpeakerSound(unsigned) {}
void SpeakerNoSound() {}
void SpeakerShutdown() {}
}  // namespace machine

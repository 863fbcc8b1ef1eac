// What every chip does with its line at a pass: the held output offered again.
#include "machine/line_backend.h"

#include "machine/clock.h"
#include "machine/wake.h"

namespace machine {

namespace {
// How soon output the line refused is offered again.
constexpr int64_t kHeldRetryMs = 10;
}  // namespace

void FlushLineAndRetry(LineEndpoint& line) {
  line.Flush();
  if (line.SendPending()) MachineWakeBy(MonoMs() + kHeldRetryMs);
}

}  // namespace machine

// What every chip does with its line at a pass: the held output offered again.
#include "machine/line_backend.h"

namespace machine {

void FlushLineAndRetry(LineEndpoint& line) { line.Flush(); }

}  // namespace machine

// Calls recorded as asciicast v2 files (VANTOR_RECORD=DIR): what the caller's terminal
// was sent, as a UTF-8 VT terminal shows it, with the caller's window size and the time
// of each piece, in DIR/<node>-<start time>.cast (mode 0600).
#pragma once

#include <memory>

#include "machine/line_backend.h"

namespace machine {

// The line itself when no recording is wanted; else a line that records what it sends.
std::unique_ptr<LineEndpoint> WrapRecording(std::unique_ptr<LineEndpoint> line);

// The node the recordings are named after (the program tells it once it knows).
void RecordingSetNode(int node);

}  // namespace machine

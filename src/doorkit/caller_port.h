// Opening the caller's port in remote mode, and closing it on the way out.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void OpenCallerPort();
[[noreturn]] void PortStartFailure(const ShortStr& text, uint8_t code);
void CloseCallerPort();
// Waits while the caller still has carrier and output queued for the line, at most the
// time the queued bytes take at the port's rate plus a second, so the last words before
// a hang-up or the end reach the caller. Does nothing in local mode or without a port.
void DeliverQueuedOutput();

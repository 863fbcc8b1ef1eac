// Opening the caller's port in remote mode, and closing it on the way out.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void OpenCallerPort();
[[noreturn]] void PortStartFailure(const ShortStr& text, uint8_t code);
void CloseCallerPort();

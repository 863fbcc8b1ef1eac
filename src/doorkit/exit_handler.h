// The door's exit handler: every end of the program passes through it once.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

void DoorExitHandler();
void ShowErrorInfo(uint8_t number);
// Class and message texts of a run-time error number.
ShortStr ErrorClassText(uint8_t number);
ShortStr ErrorMessageText(uint8_t number);

// Screen files: a name's .ANS or .ASC form sent character by character through the output
// pipeline, with the "More [Y/n] >" prompt at every screenful; and the flushes used when a
// display is cut short.
#pragma once

#include "platform/shortstr.h"

// Shows the file of that name (cut to 79 characters), else name.ANS when the caller has
// ANSI, else name.ASC; nothing when none exists. more enables the More prompt.
void ShowFile(const ShortStr& name, bool more);

// Empties the local type-ahead (with the keystrokes still waiting to enter it) and, unless
// local, the caller's input queue.
void FlushInputs();
// Unless local, discards the output not yet sent to the caller.
void FlushPortOutput();
void FlushAll();

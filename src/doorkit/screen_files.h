// Screen files: a name's .ANS or .ASC form sent character by character through the output
// pipeline, with the "More [Y/n] >" prompt at every screenful; and the flushes used when a
// display is cut short.
#pragma once

#include "platform/shortstr.h"

// Shows the file of that name (cut to 79 characters), else name.ANS when the caller has
// ANSI, else name.ASC; nothing when none exists. more enables the More prompt.
bool ShowFile(const ShortStr& name, bool more);
// One of the kit's own screens (CHATSTART, CHATEND, LOCKOUT, TIMEOUT): from the
// configuration's screen directory, or, in a DOOR32.SYS or DOOR.SYS call without the door's
// own configuration, from the drop file's directory and then VANTOR_TEXT_DIR. A screen
// found nowhere is one line in the log.
void ShowKitScreen(const char* name);

// Empties the local type-ahead (with the keystrokes still waiting to enter it) and, unless
// local, the caller's input queue.
void FlushInputs();
// Unless local, discards the output not yet sent to the caller.
void FlushPortOutput();
void FlushAll();

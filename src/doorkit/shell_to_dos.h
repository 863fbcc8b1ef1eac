// The sysop's jump to a shell: the caller's port saved and quiet while the door is swapped
// out, and the environment the shell receives.
#pragma once

#include "platform/shortstr.h"

// Runs "/C command" (or an interactive command processor for an empty command) with the
// door swapped out; returns what the swap engine reports.
int ShellToDos(const ShortStr& command);
// Sets a variable in the environment copy the shell will receive.
void SetShellEnv(const ShortStr& assignment);
// Save and deactivate the caller's port, and the reverse; nothing in local mode.
void SuspendPort();
void ResumePort();

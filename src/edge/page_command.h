// The sysop's page command (VANTOR_ON_PAGE): a program run once when paging starts, so a
// page reaches a sysop who is not at the machine. It never holds the door up.
#pragma once

#include <string>
#include <vector>

namespace machine {

// How long the command may run before it is killed with everything it started.
constexpr int kPageCommandLimitSeconds = 5;

// Starts command (words split at blanks, no shell) with extra "NAME=value" entries added to
// the program's environment; standard input is /dev/null, no other descriptor of the door
// (the caller's line among them) is passed, and its output lines go to the log. False with
// why when it could not be started.
bool StartPageCommand(const std::string& command, const std::vector<std::string>& extra_env,
                      std::string& error);

// Takes what the command wrote and notes its end if it has ended; never waits (the end of
// the program calls it).
void PageCommandShutdown();

}  // namespace machine

// One door per node: a name held for the whole run, so a second door started on a node that
// is served already learns whose it is and stops before it touches anything of the first.
#pragma once

#include <string>

namespace machine {

// Takes node's name for the Linux directory dir. 0 when taken; the pid of the door holding
// it; -1 with why in error when there is no name to be had (the caller goes on without).
int TakeNodeLock(const std::string& dir, int node, std::string& error);

// Gives the name up (the end of the program does it; the kernel does it for a killed door).
void NodeLockRelease();

}  // namespace machine

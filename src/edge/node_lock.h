// One door per node: a lock held for the whole run on <host dir>/.vantor/node<N>.lock, so a
// second door started on a node that is served already learns whose it is and stops
// before it touches anything of the first.
#pragma once

#include <string>

namespace machine {

// Takes node's lock in the Linux directory dir (made .vantor in it, mode 0700, when
// missing). 0 when taken; the pid of the door holding it; -1 with why in error when no
// lock could be had at all (the caller goes on without one).
int TakeNodeLock(const std::string& dir, int node, std::string& error);

}  // namespace machine

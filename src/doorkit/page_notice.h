// Telling the sysop a page has started wherever the sysop is: the log (or standard error,
// for the journal, when there is no log) and the sysop's own page command, VANTOR_ON_PAGE.
#pragma once

// Called once as paging starts. The command gets the node, the caller's name, user number
// and the peer's address as VANTOR_PAGE_NODE, _CALLER, _USER and _PEER; never the reason.
void DoorPagingStarts();

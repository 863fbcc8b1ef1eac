// The sysop's Alt-T: a path typed on the status bar, shown to the caller.
#pragma once

void TypeFilePrompt();

// The pager's title frame, the reason field and the filling Pageometer bar with its tone.
#pragma once

#include "platform/shortstr.h"

extern ShortStr Reason;

// The title shown on status bar page 9.
ShortStr PagerTitle();
void ShowPagingScreen();

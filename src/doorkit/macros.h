// @NAME@ text macros: the caller's and the board's data, date and time, call counters from
// BBS.DAT, the conference name from CONFER.CFG, and the @CLS@ and @CLREOL@ controls.
#pragma once

#include <cstdint>

#include "doorkit/records.h"
#include "platform/shortstr.h"

// One CONFER.CFG record: the conference name at 0 (capacity 16), its directory at 17 (a
// prefix ending in a backslash) and at 691 the flag that the directory is in use.
namespace cf {
constexpr size_t kRecordSize = 718;
constexpr size_t kName = 0, kNameSize = 17;
constexpr size_t kDir = 17, kDirSize = 256;
constexpr size_t kDirInUse = 691;
}  // namespace cf
using ConfRec = FixedRecord<cf::kRecordSize>;

// BBS.DAT's first record: the total calls at 0 (u32), the calls today at 17 (u16).
namespace bd {
constexpr size_t kRecordSize = 139;
constexpr size_t kTotalCalls = 0;
constexpr size_t kTodayCalls = 17;
}  // namespace bd
using BbsDatRec = FixedRecord<bd::kRecordSize>;

// The last CONFER.CFG record read (all zero until a lookup succeeds) and the message
// base directory of the last conference looked up, or "NODIR".
extern ConfRec ConfRecord;
extern ShortStr ConfMsgDir;

// Replaces the macros of text in place, left to right; an unknown @NAME@ ends the scan.
// Returns how many @CLS@ were among them: the screen clears the writer sends before the
// text.
int ExpandMacros(ShortStr& text);
// Looks conference n up in CONFER.CFG (nothing for n above 200).
void ConferenceName(uint8_t n);
// Reads BBS.DAT's first record; false when it cannot be opened or read whole.
bool ReadBbsDat(BbsDatRec& rec);

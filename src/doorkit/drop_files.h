// The drop files of other BBS hosts, DOOR32.SYS and DOOR.SYS: their kind told by content,
// their fields mapped onto the door's caller record in memory. The door never writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/records.h"

enum class DropKind : uint8_t { kNone, kPceDoor, kDoor32, kDoorSys };

// Which kind of drop file the bytes are: a DOOR.SYS starts with its port ("COM1:"), a
// DOOR32.SYS with its comm type (0-2) on a line of its own, a PCEDOOR.DA<n> is a binary
// record of 1704 bytes or more. kNone for anything else.
DropKind DropKindOf(std::string_view bytes);
const char* DropKindName(DropKind kind);

// What a text drop file gives beside the record.
struct TextDropExtras {
  std::string alias;       // the caller's handle
  std::string sysop;       // DOOR.SYS: the sysop's name
  std::string line;        // DOOR32.SYS type 1/2: the line as a port setting ("fd:5,telnet")
  bool time_given = false; // the file has the minutes (or seconds) left
  // DOOR32.SYS: the comm type and the handle as written (-1 when the file is not one);
  // a type 1 or 2 with a handle of 0 or less names no descriptor (the host runs the door
  // on its standard I/O).
  int comm_type = -1;
  long handle = 0;
  long user_number = 0;    // the caller's user record number, 0 when not given
  std::string said;        // what the file says of the line, for the log
};

// Text from a modern host is UTF-8: valid UTF-8 with characters beyond ASCII becomes code
// page 437 (a character it lacks becomes "?"); anything else is taken as code page 437.
std::string DropTextToCp437(const std::string& text);

// Fills info (cleared first) from a DOOR32.SYS or DOOR.SYS. False on a malformed field,
// with error naming the line number and the field ("line 9 (time left): "abc" is not a
// number"); the file's name is the caller's to add.
bool ParseTextDropFile(DropKind kind, std::string_view bytes, DoorInfoRec& info,
                       TextDropExtras& extras, std::string& error);

// What the node is doing, told to the machine's console for the sysop's node list, and
// the console served to viewers once the door knows its host directory and node.
#pragma once

// Serves the local console at the node's watch point (after the switches are read).
void DoorServeConsole();

// What the door is busy with ("chat", "shell", "paging"); nullptr is a plain key wait,
// "at the prompt". Returns the activity it replaces, so a caller can put it back.
const char* DoorSetActivity(const char* doing);

// The caller's name, the activity, the minutes left and the idle seconds as they stand
// now; the key wait calls it on every pass.
void DoorReportStatus();

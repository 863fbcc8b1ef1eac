// The host's files for this node: the host directory from PCEXPRESS, the drop file
// PCEDOOR.DA<n> read into DoorInfo and the configuration EXPRESS.CF<n> into BbsConfig,
// both written back at exit, opened with the sharing modes other nodes expect.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/shortstr.h"

// HostDir := PCEXPRESS with one backslash at the end (empty when unset), at most 79
// characters.
void ReadHostDir();
// HostDir + base + the node's digits, e.g. "C:\PCE\" "PCEDOOR.DA" "3".
ShortStr HostFileName(const char* base);

// Opens the file for reading and writing with deny-write sharing, with up to 21 attempts
// in immediate succession; OpenTries and LastIoResult keep the count and last result.
bool OpenHostFile(rt::FileRec& file, const ShortStr& name, uint16_t recordSize);
// The same loop with whatever sharing mode is set (the write-back uses exclusive).
bool OpenWithRetries(rt::FileRec& file, const ShortStr& name, uint16_t recordSize);

void ReadDoorInfo();
void ReadBbsConfig();
// Writes back each record that was read whole: the drop file (with the minutes left when
// the time limit is on), then the configuration as it was read. Each is written in place
// at the start of its file, which is never shortened; a failing write or close is a
// run-time error.
void WriteBackHostRecords();

// The six colour sequences of BbsConfig as they are when no configuration was read.
void SetDefaultColors();
// Whether each record was read whole (a shorter file is used, padded with zeros, but
// never written back).
bool DropFileWhole();
bool ConfigWhole();

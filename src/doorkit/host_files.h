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
// Called after each failed attempt of the loop with its number (1-21), when set; tests use
// it to let another holder go at a chosen attempt.
extern void (*HostOpenRetryHook)(uint8_t attempt);

// A file shorter than its record, or one that cannot be read, counts as not read: the
// record stays zero and its read flag false.
void ReadDoorInfo();
void ReadBbsConfig();
// Writes back each record that was read: the drop file (with the minutes left when the
// time limit is on), then the configuration as it was read. Each is written in place at
// the start of its file, which is never shortened; a failing write or close is a
// run-time error.
void WriteBackHostRecords();

// The six colour sequences of BbsConfig as they are when no configuration was read.
void SetDefaultColors();

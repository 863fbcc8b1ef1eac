// The run time's file channels on top of the DOS file services: record files (assign,
// reset with FileMode, rewrite, block read and write, seek, close) and text channels whose
// open, transfer, flush and close are device operations a unit may replace. Every
// operation leaves its DOS error code (or a run-time I/O code) in InOutRes; IOResult
// returns it and clears it, and IoCheck turns it into a run-time error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shortstr.h"

namespace rt {

// The open mode that Reset of a record file passes to DOS (access bits 0-2, sharing
// bits 4-6). 2 = read and write, compatibility mode.
extern uint8_t FileMode;
extern int InOutRes;
int IOResult();
// Ends the program through run-time error InOutRes when an operation failed.
void IoCheck();

// Run-time I/O codes beside the DOS error codes.
constexpr int kIoDiskRead = 100;   // a block read got fewer records than asked for
constexpr int kIoDiskWrite = 101;  // a block write put fewer records than asked for
constexpr int kIoNotAssigned = 102;
constexpr int kIoNotOpen = 103;
constexpr int kIoNotInput = 104;
constexpr int kIoNotOutput = 105;

constexpr uint16_t fmClosed = 0xD7B0;
constexpr uint16_t fmInput = 0xD7B1;
constexpr uint16_t fmOutput = 0xD7B2;
constexpr uint16_t fmInOut = 0xD7B3;
constexpr uint16_t kNoHandle = 0xFFFF;
constexpr int kFileNameMax = 79;

// A record file (an untyped file of fixed-size records).
struct FileRec {
  uint16_t Handle = kNoHandle;
  uint16_t Mode = 0;  // 0 until assigned
  uint16_t RecSize = 128;
  char Name[kFileNameMax + 1] = {};
};

void Assign(FileRec& f, const ShortStr& name);
// Opens an existing file with FileMode.
void Reset(FileRec& f, uint16_t recSize = 128);
// Creates the file (emptying an existing one) for reading and writing.
void Rewrite(FileRec& f, uint16_t recSize = 128);
// count records; with result null a short transfer is error 100 / 101, else result gets
// the number of whole records moved.
void BlockRead(FileRec& f, void* buf, uint16_t count, uint16_t* result = nullptr);
void BlockWrite(FileRec& f, const void* buf, uint16_t count, uint16_t* result = nullptr);
void Seek(FileRec& f, int32_t record);
// Size in whole records; -1 when the file is not open.
int32_t FileSize(FileRec& f);
void Close(FileRec& f);
// Has what was written to f reach the disk (DOS commit file); an I/O error when it cannot.
void Commit(FileRec& f);

// A text channel. The four device operations return 0 or an error code.
struct TextRec;
using TextFunc = int (*)(TextRec& t);
constexpr uint16_t kTextBufSize = 128;
struct TextRec {
  uint16_t Handle = kNoHandle;
  uint16_t Mode = 0;  // 0: never set up; fmClosed .. fmInOut
  uint16_t BufSize = 0;
  uint16_t BufPos = 0;
  uint16_t BufEnd = 0;
  uint8_t OpenMode = 0;  // the DOS open mode a device chose when it opened the file
  TextFunc OpenFunc = nullptr;
  TextFunc InOutFunc = nullptr;
  TextFunc FlushFunc = nullptr;
  TextFunc CloseFunc = nullptr;
  char Name[kFileNameMax + 1] = {};
  uint8_t Buffer[kTextBufSize] = {};
};

// An ordinary text file: opened in compatibility mode, whatever FileMode says.
void Assign(TextRec& t, const ShortStr& name);
void Reset(TextRec& t);    // open for input
void Rewrite(TextRec& t);  // create for output
void Append(TextRec& t);   // open for output at the end, creating a missing file
void Close(TextRec& t);
// Input: the next byte without taking it, or -1 at the end of the file (or on an error,
// which is left in InOutRes).
int PeekChar(TextRec& t);
int ReadChar(TextRec& t);
// The bytes of an input file read ahead into its buffer and not yet taken (empty at the
// end or before the first PeekChar), and the taking of the first n of them, so a reader
// can hand on a run of them at once.
std::string_view BufferedAhead(const TextRec& t);
void TakeBuffered(TextRec& t, size_t n);
bool Eof(TextRec& t);
// Reads up to the next CR LF (or LF), which is taken and not returned.
ShortStr ReadLn(TextRec& t);
void Write(TextRec& t, const ShortStr& s);
void WriteLn(TextRec& t, const ShortStr& s);

// Transfer and close operations of a text channel on a DOS handle, for devices to use:
// read fills the buffer (BufEnd := bytes read, BufPos := 0), write empties it (a short
// write is not an error: BufPos keeps what is left), close closes the handle.
int TextDosRead(TextRec& t);
int TextDosWrite(TextRec& t);
int TextDosClose(TextRec& t);
int TextNoFlush(TextRec& t);

// The date and time as DOS reports them (functions 2Ah and 2Ch).
void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);

}  // namespace rt

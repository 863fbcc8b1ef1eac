// Record files and text channels of the run time, over the machine's DOS file services.
#include "platform/files.h"

#include <cstring>

#include "machine/cpu.h"
#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "platform/runtime.h"

namespace rt {

// Provides record files and buffered text channels on top of the machine's DOS calls. Operations
// leave their outcome in InOutRes, which IOResult hands over and clears and IoCheck turns into a
// run-time error. A file must be given its name with Assign before it is opened, since mode 0 is
// refused as not assigned. Text channels work through function pointers in their record: opening
// calls OpenFunc, which installs the transfer, flush and close functions, and reads and writes
// then go through the record's buffer.
uint8_t FileMode = 2;
int InOutRes = 0;

int IOResult() {
  int r = InOutRes;
  InOutRes = 0;
  return r;
}

// Must stay out of line: the return address then points into the code that asked for the check,
// and that is the place the error is reported for.
__attribute__((noinline)) void IoCheck() {
  if (InOutRes) {
    int n = InOutRes;
    // Cleared before the error is raised, so that the same failure is not reported twice.
    InOutRes = 0;
    RunErrorAt(n, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  }
}

namespace {

void CopyName(char* dst, const ShortStr& name) {
  // Longer names are cut to kFileNameMax characters, so dst needs room for one byte more, the
  // closing zero.
  int n = name.Length() < kFileNameMax ? name.Length() : kFileNameMax;
  std::memcpy(dst, name.Data(), n);
  dst[n] = 0;
}

bool IsOpen(uint16_t mode) { return mode == fmInput || mode == fmOutput || mode == fmInOut; }

// Record files.
bool Ready(FileRec& f) {
  // Mode 0 means that Assign never ran, whereas an assigned but closed file has fmClosed; the two
  // get different errors.
  if (f.Mode == 0) {
    InOutRes = kIoNotAssigned;
    return false;
  }
  if (!IsOpen(f.Mode)) {
    InOutRes = kIoNotOpen;
    return false;
  }
  return true;
}

void CloseIfOpen(FileRec& f) {
  if (IsOpen(f.Mode) && f.Handle != kNoHandle) machine::DosClose(f.Handle);
  f.Handle = kNoHandle;
  f.Mode = fmClosed;
}

// The ordinary text device.
int StdTextOpen(TextRec& t) {
  uint16_t h = 0;
  int e = 0;
  if (t.Mode == fmInput) {
    t.OpenMode = machine::kDosAccessRead;
    e = machine::DosOpen(t.Name, t.OpenMode, h);
    t.InOutFunc = TextDosRead;
    t.FlushFunc = TextNoFlush;
  } else {
    t.OpenMode = machine::kDosAccessWrite;
    // For a text channel fmInOut is only Append's request. The file is opened, or created if
    // missing, and positioned at its end; the mode then becomes fmOutput, which is the one Write
    // accepts.
    if (t.Mode == fmInOut) {
      e = machine::DosOpen(t.Name, t.OpenMode, h);
      if (e == machine::kDosErrFileNotFound) e = machine::DosCreate(t.Name, 0, h);
      uint32_t pos;
      // Origin 2 with offset 0 is the end of the file. If that seek fails the handle is closed
      // here, because the caller never learns of it.
      if (!e && (e = machine::DosSeek(h, 2, 0, pos)) != 0) machine::DosClose(h);
      t.Mode = fmOutput;
    } else {
      e = machine::DosCreate(t.Name, 0, h);
    }
    t.InOutFunc = TextDosWrite;
    t.FlushFunc = TextNoFlush;  // disk files are written when the buffer fills or closes
  }
  t.CloseFunc = TextDosClose;
  if (!e) t.Handle = h;
  return e;
}

void OpenText(TextRec& t, uint16_t mode) {
  if (t.Mode == 0) {
    InOutRes = kIoNotAssigned;
    return;
  }
  // Closing first writes out what an output channel still holds in its buffer.
  if (IsOpen(t.Mode)) Close(t);
  // Set before OpenFunc runs, which reads the mode to tell input, output and append apart.
  t.Mode = mode;
  t.BufPos = t.BufEnd = 0;
  int e = t.OpenFunc ? t.OpenFunc(t) : kIoNotAssigned;
  if (e) {
    t.Mode = fmClosed;
    t.Handle = kNoHandle;
    InOutRes = e;
  } else {
    InOutRes = 0;
  }
}

bool Fill(TextRec& t) {
  // True means at least one unread byte is in the buffer. False with InOutRes set is an error;
  // false with InOutRes left as it was is the end of the input.
  if (t.BufPos < t.BufEnd) return true;
  t.BufPos = t.BufEnd = 0;
  int e = t.InOutFunc ? t.InOutFunc(t) : kIoNotInput;
  if (e) {
    InOutRes = e;
    return false;
  }
  return t.BufPos < t.BufEnd;
}

bool InputReady(TextRec& t) {
  if (t.Mode != fmInput) {
    InOutRes = t.Mode == 0 ? kIoNotAssigned : (IsOpen(t.Mode) ? kIoNotInput : kIoNotOpen);
    return false;
  }
  return true;
}

}  // namespace

void Assign(FileRec& f, const ShortStr& name) {
  f = FileRec();
  f.Mode = fmClosed;
  CopyName(f.Name, name);
}

void Reset(FileRec& f, uint16_t recSize) {
  if (f.Mode == 0) {
    InOutRes = kIoNotAssigned;
    return;
  }
  CloseIfOpen(f);
  uint16_t h = 0;
  int e = machine::DosOpen(f.Name, FileMode, h);
  InOutRes = e;
  if (e) return;
  f.Handle = h;
  f.Mode = fmInOut;
  // A record size of 0 counts as 1, which keeps the later divisions by RecSize valid.
  f.RecSize = recSize ? recSize : 1;
}

void Rewrite(FileRec& f, uint16_t recSize) {
  if (f.Mode == 0) {
    InOutRes = kIoNotAssigned;
    return;
  }
  CloseIfOpen(f);
  uint16_t h = 0;
  int e = machine::DosCreate(f.Name, 0, h);
  InOutRes = e;
  if (e) return;
  f.Handle = h;
  f.Mode = fmInOut;
  f.RecSize = recSize ? recSize : 1;
}

namespace {
// The body both block transfers share: count records of the file's size in chunks a DOS
// call takes, stopping at a short chunk. Without result, fewer records than asked is
// the run-time error short.
template <typename Buf, typename Call>
void BlockTransfer(FileRec& f, Buf* buf, uint16_t count, uint16_t* result, Call call,
                   int short_error) {
  if (result) *result = 0;
  if (!Ready(f)) return;
  // The product fits 32 bits even at its largest, 65535 * 65535.
  uint32_t want = uint32_t(count) * f.RecSize;
  uint32_t moved = 0;
  while (moved < want) {
    // The DOS call takes a 16-bit length. 1000 records of 128 bytes are 128000 bytes and go as
    // 65520 and then 62480.
    uint16_t chunk = uint16_t(want - moved > 0xFFF0 ? 0xFFF0 : want - moved);
    uint16_t done = 0;
    if (int e = call(f.Handle, buf + moved, chunk, done)) {
      InOutRes = e;
      return;
    }
    moved += done;
    if (done < chunk) break;
  }
  // Only whole records count: 300 bytes moved at 128 bytes a record give 2.
  uint16_t records = uint16_t(moved / f.RecSize);
  InOutRes = 0;
  // A caller that passes result judges a short transfer itself, and InOutRes stays 0.
  if (result) *result = records;
  else if (records < count) InOutRes = short_error;
}
}  // namespace

void BlockRead(FileRec& f, void* buf, uint16_t count, uint16_t* result) {
  BlockTransfer(f, static_cast<uint8_t*>(buf), count, result, machine::DosRead, kIoDiskRead);
}

void BlockWrite(FileRec& f, const void* buf, uint16_t count, uint16_t* result) {
  BlockTransfer(f, static_cast<const uint8_t*>(buf), count, result, machine::DosWrite,
                kIoDiskWrite);
}

void Seek(FileRec& f, int32_t record) {
  if (!Ready(f)) return;
  uint32_t pos;
  // Turns the record number into a byte offset from the start: record 5 of 128 bytes is at 640.
  // The unsigned product avoids signed overflow.
  InOutRes = machine::DosSeek(f.Handle, 0, int32_t(uint32_t(record) * f.RecSize), pos);
}

int32_t FileSize(FileRec& f) {
  if (!Ready(f)) return -1;
  uint32_t here, end;
  // A seek of 0 from the current position (origin 1) only reports it, so it can be restored once
  // the end has been measured.
  if (int e = machine::DosSeek(f.Handle, 1, 0, here)) {
    InOutRes = e;
    return -1;
  }
  machine::DosSeek(f.Handle, 2, 0, end);
  machine::DosSeek(f.Handle, 0, int32_t(here), here);
  InOutRes = 0;
  // An incomplete record at the end is not counted.
  return int32_t(end / f.RecSize);
}

void Commit(FileRec& f) {
  if (!Ready(f)) return;
  InOutRes = machine::DosCommitFile(f.Handle);
}

void Close(FileRec& f) {
  if (!Ready(f)) return;
  int e = machine::DosClose(f.Handle);
  // The record is marked closed even when DosClose reports an error, unlike a text channel, which
  // then stays open.
  f.Handle = kNoHandle;
  f.Mode = fmClosed;
  InOutRes = e;
}

// Text channels.

void Assign(TextRec& t, const ShortStr& name) {
  t = TextRec();
  t.Mode = fmClosed;
  t.BufSize = kTextBufSize;
  // OpenText goes through this pointer, so replacing it after Assign connects the channel to
  // another device.
  t.OpenFunc = StdTextOpen;
  CopyName(t.Name, name);
}

void Reset(TextRec& t) { OpenText(t, fmInput); }
void Rewrite(TextRec& t) { OpenText(t, fmOutput); }
void Append(TextRec& t) { OpenText(t, fmInOut); }

void Close(TextRec& t) {
  if (!IsOpen(t.Mode)) {
    InOutRes = t.Mode == 0 ? kIoNotAssigned : kIoNotOpen;
    return;
  }
  int e = 0;
  // Output still in the buffer reaches the device here; without Close the tail of a disk file
  // would be missing.
  if (t.Mode == fmOutput && t.BufPos > 0 && t.InOutFunc) e = t.InOutFunc(t);
  int c = t.CloseFunc ? t.CloseFunc(t) : 0;
  // A failed write is reported in preference to a failed close.
  if (!e) e = c;
  if (!c) {
    t.Mode = fmClosed;
    t.Handle = kNoHandle;
  }
  InOutRes = e;
}

int PeekChar(TextRec& t) {
  // Returns -1 both at the end and on an error; InOutRes tells them apart.
  if (!InputReady(t) || !Fill(t)) return -1;
  return t.Buffer[t.BufPos];
}

int ReadChar(TextRec& t) {
  int c = PeekChar(t);
  if (c >= 0) ++t.BufPos;
  return c;
}

// Never calls the device. The view points into the channel's own buffer and holds only until the
// next refill.
std::string_view BufferedAhead(const TextRec& t) {
  if (t.BufPos >= t.BufEnd) return {};
  return std::string_view(reinterpret_cast<const char*>(t.Buffer + t.BufPos),
                          size_t(t.BufEnd - t.BufPos));
}

void TakeBuffered(TextRec& t, size_t n) {
  size_t ahead = BufferedAhead(t).size();
  t.BufPos = uint16_t(t.BufPos + (n < ahead ? n : ahead));
}

bool Eof(TextRec& t) {
  // A channel not open for input counts as ended, so a loop that reads until Eof stops; InOutRes
  // has the reason.
  if (!InputReady(t)) return true;
  return !Fill(t);
}

ShortStr ReadLn(TextRec& t) {
  ShortStr s;
  // A line ends at LF, CR, CR LF or the end of the input, and the ending is not returned. An empty
  // line and the end both give an empty string, so callers need Eof to tell them apart.
  for (;;) {
    int c = ReadChar(t);
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      // Only peeks first, so that after a lone CR the next line keeps its first character.
      if (PeekChar(t) == '\n') ReadChar(t);
      break;
    }
    s.Append(char(c));
  }
  return s;
}

void Write(TextRec& t, const ShortStr& s) {
  if (t.Mode != fmOutput) {
    InOutRes = t.Mode == 0 ? kIoNotAssigned : (IsOpen(t.Mode) ? kIoNotOutput : kIoNotOpen);
    return;
  }
  InOutRes = 0;
  uint16_t size = t.BufSize && t.BufSize <= kTextBufSize ? t.BufSize : kTextBufSize;
  for (int i = 0; i < s.Length(); ++i) {
    // A full buffer is emptied only when another byte needs room, so up to a whole buffer may wait
    // until Close.
    if (t.BufPos >= size) {
      if (int e = t.InOutFunc(t)) {
        InOutRes = e;
        return;
      }
      if (t.BufPos >= size) {  // the device took nothing
        InOutRes = kIoDiskWrite;
        return;
      }
    }
    t.Buffer[t.BufPos++] = s.Byte(i);
  }
  // Called after every Write: a device that must show text at once sends it here, while disk files
  // have TextNoFlush.
  if (t.FlushFunc && t.BufPos > 0) {
    if (int e = t.FlushFunc(t)) InOutRes = e;
  }
}

void WriteLn(TextRec& t, const ShortStr& s) {
  Write(t, s);
  if (!InOutRes) Write(t, "\r\n");
}

int TextDosRead(TextRec& t) {
  uint16_t done = 0;
  uint16_t size = t.BufSize && t.BufSize <= kTextBufSize ? t.BufSize : kTextBufSize;
  int e = machine::DosRead(t.Handle, t.Buffer, size, done);
  t.BufPos = 0;
  // After an error the buffer counts as empty, so old bytes are not read again.
  t.BufEnd = e ? 0 : done;
  return e;
}

int TextDosWrite(TextRec& t) {
  if (t.BufPos == 0) return 0;  // a DOS write of nothing would cut the file here
  uint16_t done = 0;
  int e = machine::DosWrite(t.Handle, t.Buffer, t.BufPos, done);
  if (e) return e;
  if (done >= t.BufPos) {
    t.BufPos = 0;
  } else {
    // After a short write the unwritten rest moves to the front: with 128 bytes held and 100
    // taken, 28 stay and BufPos becomes 28.
    std::memmove(t.Buffer, t.Buffer + done, t.BufPos - done);
    t.BufPos = uint16_t(t.BufPos - done);
  }
  return 0;
}

int TextDosClose(TextRec& t) { return machine::DosClose(t.Handle); }

int TextNoFlush(TextRec&) { return 0; }

// DOS function 2Ah returns the year in CX, month and day in DH and DL, and the weekday in AL, with
// 0 for Sunday.
void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  machine::Regs r;
  r.ah = 0x2A;
  machine::Intr(machine::kIntDos, r);
  year = r.cx;
  month = r.dh;
  day = r.dl;
  dayOfWeek = r.al;
}

// DOS function 2Ch returns the hour and minute in CH and CL, the seconds and hundredths in DH and
// DL.
void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  machine::Regs r;
  r.ah = 0x2C;
  machine::Intr(machine::kIntDos, r);
  hour = r.ch;
  minute = r.cl;
  second = r.dh;
  hundredths = r.dl;
}

}  // namespace rt

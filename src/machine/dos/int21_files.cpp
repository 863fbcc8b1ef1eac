// Interrupt 21h front of the file, directory, drive, date and time services: names and
// buffers are taken from and given back to machine memory as DOS passes them.
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/dos/exec.h"
#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "machine/dos/paths.h"
#include "machine/dos/process.h"
#include "machine/memory.h"

namespace machine {

namespace {

// Handlers here turn the registers of an INT 21h call into arguments for the direct Dos* services
// and turn the answers back into registers or machine memory. DosRegisterFileFunctions puts them
// in the dispatcher's table, and from then on a call arrives by its AH value. Services that can
// fail report through Result, which sets the carry flag and keeps the code for ExtendedError. A
// directory search keeps its place in the program's own DTA, so find-next works only while the DTA
// still holds the record that the last find left there.
uint16_t g_dta_seg = 0, g_dta_ofs = 0x80;
bool g_dta_set = false;
uint16_t g_last_error = 0;

constexpr size_t kMaxPath = 128;
// Bytes 0-20 of a search record in the DTA are DOS's own; ours keep a marker and the
// search id there.
constexpr uint8_t kDtaMarker = 0xD5;

// Stops at the zero byte or after kMaxPath characters, so a name with no terminator cannot run on
// through memory.
std::string AsciiZ(uint16_t seg, uint16_t ofs) {
  std::string s;
  uint32_t a = Linear(seg, ofs);
  for (size_t i = 0; i < kMaxPath; ++i) {
    uint8_t c = PeekB(a + i);
    if (!c) break;
    s += char(c);
  }
  return s;
}

// Worked out anew on each call: until a program sets a DTA, the default is offset 80h in whichever
// PSP is current.
uint32_t Dta() {
  uint16_t seg = g_dta_set ? g_dta_seg : CurrentPsp();
  return Linear(seg, g_dta_set ? g_dta_ofs : 0x80);
}

// Call this before loading a result into AX, because DosFail puts the error code there. A success
// clears the remembered error.
void Result(Regs& r, uint16_t err) {
  g_last_error = err;
  if (err) DosFail(r, err);
  else DosOk(r);
}

void FillDta(const DosFindData& d) {
  uint32_t a = Dta();
  for (int i = 0; i < 21; ++i) PokeB(a + i, 0);
  PokeB(a, kDtaMarker);
  PokeD(a + 1, d.search_id);
  PokeB(a + 21, d.attr);
  PokeW(a + 22, d.time);
  PokeW(a + 24, d.date);
  PokeD(a + 26, d.size);
  // Zeros pad the name to 13 bytes, so the 12 characters NextFitting allows still end in a zero.
  for (size_t i = 0; i < 13; ++i) PokeB(a + 30 + i, i < d.name.size() ? uint8_t(d.name[i]) : 0);
}

// DOS names in a DTA hold at most 12 characters; longer Linux names are passed over.
uint16_t NextFitting(DosFindData& d, uint16_t err) {
  while (!err && d.name.size() > 12) err = DosFindNext(d);
  return err;
}

void SelectDrive(Regs& r) {
  DosSelectDrive(r.dl);
  r.al = kDosDriveCount;
}
void CurrentDrive(Regs& r) { r.al = uint8_t(DosCurrentDrive()); }
void SetDta(Regs& r) {
  g_dta_seg = r.ds;
  g_dta_ofs = r.dx;
  g_dta_set = true;
}
void GetDta(Regs& r) {
  r.es = g_dta_set ? g_dta_seg : CurrentPsp();
  r.bx = g_dta_set ? g_dta_ofs : 0x80;
}
// A program that reads the date or time is woken when what it read changes.
void GetDate(Regs& r) {
  LocalDateTime t = LocalNowUnwatched();
  WakeAtTimeOfDay(0);
  r.cx = uint16_t(t.year);
  r.dh = uint8_t(t.month);
  r.dl = uint8_t(t.day);
  r.al = uint8_t(t.dow);
}
void GetTime(Regs& r) {
  int64_t us = 0;
  LocalDateTime t = LocalNowUnwatched(&us);
  WakeAtTimeOfDay((us / 10000 + 1) * 10000);
  r.ch = uint8_t(t.hour);
  r.cl = uint8_t(t.minute);
  r.dh = uint8_t(t.second);
  r.dl = uint8_t(t.hundredths);
}
void ChangeDir(Regs& r) { Result(r, DosChangeDir(AsciiZ(r.ds, r.dx))); }
void GetCurrentDir(Regs& r) {
  int drive = r.dl == 0 ? DosCurrentDrive() : r.dl - 1;
  std::string dir;
  // Asking a drive that cannot be read is where DOS meets "drive not ready".
  if (DosDriveMapped(drive) && !DosCheckDrive(drive)) return Result(r, kDosErrNotReady);
  uint16_t e = DosGetCurrentDir(drive, dir);
  if (!e) {
    uint32_t a = Linear(r.ds, r.si);
    size_t n = dir.size() < 63 ? dir.size() : 63;
    for (size_t i = 0; i < n; ++i) PokeB(a + i, uint8_t(dir[i]));
    PokeB(a + n, 0);
  }
  Result(r, e);
}
void Create(Regs& r) {
  uint16_t h = 0;
  uint16_t e = DosCreate(AsciiZ(r.ds, r.dx), uint8_t(r.cx), h);
  Result(r, e);
  if (!e) r.ax = h;
}
void Open(Regs& r) {
  uint16_t h = 0;
  uint16_t e = DosOpen(AsciiZ(r.ds, r.dx), r.al, h);
  Result(r, e);
  if (!e) r.ax = h;
}
void Close(Regs& r) { Result(r, DosClose(r.bx)); }
void Commit(Regs& r) { Result(r, DosCommitFile(r.bx)); }
// 5Bh create new file: fails when the name is taken (a link there too), and the new file
// is its creator's alone.
void CreateNew(Regs& r) {
  uint16_t h = 0;
  uint16_t e = DosCreateTemporary(AsciiZ(r.ds, r.dx), uint8_t(r.cx), h);
  Result(r, e);
  if (!e) r.ax = h;
}
void Read(Regs& r) {
  std::vector<uint8_t> buf(r.cx);
  uint16_t done = 0;
  uint16_t e = DosRead(r.bx, buf.data(), r.cx, done);
  uint32_t a = Linear(r.ds, r.dx);
  for (uint16_t i = 0; i < done; ++i) PokeB(a + i, buf[i]);
  Result(r, e);
  if (!e) r.ax = done;
}
void Write(Regs& r) {
  std::vector<uint8_t> buf(r.cx);
  uint32_t a = Linear(r.ds, r.dx);
  for (uint16_t i = 0; i < r.cx; ++i) buf[i] = PeekB(a + i);
  uint16_t done = 0;
  uint16_t e = DosWrite(r.bx, buf.data(), r.cx, done);
  Result(r, e);
  if (!e) r.ax = done;
}
void Seek(Regs& r) {
  uint32_t pos = 0;
  int32_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
  uint16_t e = DosSeek(r.bx, r.al, off, pos);
  Result(r, e);
  if (!e) {
    r.ax = uint16_t(pos);
    r.dx = uint16_t(pos >> 16);
  }
}
void Attributes(Regs& r) {
  if (r.al != 0) {
    Result(r, kDosErrInvalidFunction);  // setting attributes is not offered
    return;
  }
  uint8_t attr = 0;
  uint16_t e = DosGetAttributes(AsciiZ(r.ds, r.dx), attr);
  Result(r, e);
  if (!e) r.cx = attr;
}
void FindFirst(Regs& r) {
  DosFindData d;
  uint16_t e = NextFitting(d, DosFindFirst(AsciiZ(r.ds, r.dx), uint8_t(r.cx), d));
  if (!e) FillDta(d);
  Result(r, e);
}
void FindNext(Regs& r) {
  uint32_t a = Dta();
  DosFindData d;
  uint16_t e = kDosErrNoMoreFiles;
  if (PeekB(a) == kDtaMarker) {
    d.search_id = PeekD(a + 1);
    e = NextFitting(d, DosFindNext(d));
  }
  if (!e) FillDta(d);
  Result(r, e);
}
void ExtendedError(Regs& r) {
  r.ax = g_last_error;
  r.bh = g_last_error == kDosErrSharingViolation ? 10 : (g_last_error ? 8 : 0);  // class
  r.bl = g_last_error ? 4 : 0;                                                     // action
  r.ch = g_last_error ? 2 : 0;                                                     // locus: block device
}

}  // namespace

void DosRegisterFileFunctions() {
  g_dta_set = false;
  g_last_error = 0;
  DosRegisterFunction(0x0E, SelectDrive);
  DosRegisterFunction(0x19, CurrentDrive);
  DosRegisterFunction(0x1A, SetDta);
  DosRegisterFunction(0x2A, GetDate);
  DosRegisterFunction(0x2C, GetTime);
  DosRegisterFunction(0x2F, GetDta);
  DosRegisterFunction(0x3B, ChangeDir);
  DosRegisterFunction(0x3C, Create);
  DosRegisterFunction(0x3D, Open);
  DosRegisterFunction(0x3E, Close);
  DosRegisterFunction(0x3F, Read);
  DosRegisterFunction(0x40, Write);
  DosRegisterFunction(0x42, Seek);
  DosRegisterFunction(0x43, Attributes);
  DosRegisterFunction(0x47, GetCurrentDir);
  DosRegisterFunction(0x4E, FindFirst);
  DosRegisterFunction(0x4F, FindNext);
  DosRegisterFunction(0x59, ExtendedError);
  DosRegisterFunction(0x5B, CreateNew);
  DosRegisterFunction(0x68, Commit);
}

}  // namespace machine

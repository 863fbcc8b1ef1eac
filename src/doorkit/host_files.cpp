// Reading and writing back the host's drop file and configuration.
#include "doorkit/host_files.h"

#include <cstring>

#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "shell/env.h"
#include "textutil/ansi_color.h"
#include "textutil/file_helpers.h"
#include "textutil/format.h"

namespace {

constexpr int kOpenAttempts = 21;

// The configuration exactly as read: the door may mend colour fields it cannot use, but
// the host gets its own bytes back.
uint8_t g_config_raw[BbsConfigRec::kSize];

// A colour field the door can send: ESC "[" parameters "m", or nothing.
bool UsableColor(const ShortStr& s) {
  if (s.Empty()) return true;
  if (s.Length() < 3 || s[0] != 27 || s[1] != '[' || s[s.Length() - 1] != 'm') return false;
  for (int i = 2; i < s.Length() - 1; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) return false;
  return true;
}

struct ColorField {
  size_t offset;
  uint8_t color;
};
constexpr ColorField kColorFields[] = {
    {bc::kColor91, 7},          {bc::kColor92, 9},          {bc::kColor93, 15},
    {bc::kColor94, 1},          {bc::kChatColorSysop, 14},  {bc::kChatColorCaller, 11},
};

ShortStr DefaultColor(uint8_t color) { return AnsiFgSeq(color) + "m"; }

// Reads one record whole into rec. A read error or a file shorter than the record counts
// as no record at all: rec is left zero, so nothing half-read is shown, used to choose
// the caller's line, or written back over the host's file.
bool ReadRecord(rt::FileRec& f, uint8_t* rec, size_t size) {
  uint16_t got = 0;
  rt::BlockRead(f, rec, 1, &got);
  if (rt::IOResult() == 0 && got == 1) return true;
  std::memset(rec, 0, size);
  return false;
}

void CloseQuietly(rt::FileRec& f) {
  rt::Close(f);
  rt::IOResult();
}

// The record goes over the first bytes of the file in place: the file keeps its length
// and its inode, so a write that fails part way never leaves it cut short, and other
// nodes' opens meet the same sharing locks as before.
void WriteBack(const ShortStr& name, const uint8_t* rec, uint16_t size) {
  rt::FileRec f;
  if (!OpenWithRetries(f, name, size)) return;
  rt::Seek(f, 0);
  rt::IoCheck();
  rt::BlockWrite(f, rec, 1);
  rt::IoCheck();
  // The record must survive the machine going down right after the door ends.
  rt::Commit(f);
  rt::IoCheck();
  rt::Close(f);
  rt::IoCheck();
}

}  // namespace

void (*HostOpenRetryHook)(uint8_t attempt) = nullptr;

namespace {
// Opens the node's file base+node (when it exists), reads its one record and closes it;
// the channel holds the handle while the file is open. False when nothing was read whole.
bool ReadHostRecord(const char* base, HostFileChannel& channel, uint8_t* rec, uint16_t size) {
  ShortStr name = HostFileName(base);
  if (!FileExists(name)) return false;
  rt::FileRec f;
  if (!OpenHostFile(f, name, size)) return false;
  channel.handle = f.Handle;
  channel.recordSize = size;
  bool ok = ReadRecord(f, rec, size);
  CloseQuietly(f);
  channel.handle = -1;
  return ok;
}
}  // namespace

void ReadHostDir() {
  ShortStr dir = GetEnvVar("PCEXPRESS");
  if (!dir.Empty() && dir[dir.Length() - 1] != '\\') dir.Append('\\');
  DoorState.HostDir = dir.Sub(0, 79);
}

ShortStr HostFileName(const char* base) {
  return DoorState.HostDir + base + IntToStr(DoorState.Node, 0);
}

bool OpenWithRetries(rt::FileRec& file, const ShortStr& name, uint16_t recordSize) {
  rt::Assign(file, name);
  DoorState.OpenTries = 0;
  do {
    ++DoorState.OpenTries;
    rt::Reset(file, recordSize);
    DoorState.LastIoResult = uint8_t(rt::IOResult());
    if (DoorState.LastIoResult != 0 && HostOpenRetryHook) HostOpenRetryHook(DoorState.OpenTries);
  } while (DoorState.LastIoResult != 0 && DoorState.OpenTries < kOpenAttempts);
  return DoorState.LastIoResult == 0;
}

bool OpenHostFile(rt::FileRec& file, const ShortStr& name, uint16_t recordSize) {
  SetShareMode(true, false);
  return OpenWithRetries(file, name, recordSize);
}

void ReadDoorInfo() {
  if (!ReadHostRecord("PCEDOOR.DA", DoorState.DropFile, DoorInfo.bytes, DoorInfoRec::kSize))
    return;
  DoorState.AnsiOn = DoorInfo.AnsiGraphics();
  DoorState.LocalMode = DoorInfo.LocalLogin();
  DoorState.TimeLimit = DoorInfo.TimeLeft();
  DoorState.TimeLimitOn = true;
  uint16_t h, m, s, hs;
  rt::GetTime(h, m, s, hs);
  DoorState.StartHour = h;
  DoorState.StartMinute = m;
  DoorState.DropFileRead = true;
}

void ReadBbsConfig() {
  if (!ReadHostRecord("EXPRESS.CF", DoorState.ConfigFile, BbsConfig.bytes, BbsConfigRec::kSize))
    return;
  std::memcpy(g_config_raw, BbsConfig.bytes, sizeof g_config_raw);
  // A damaged colour field would reach the caller as stray bytes; the default of that
  // field is shown instead.
  for (const ColorField& c : kColorFields)
    if (!UsableColor(BbsConfig.Str(c.offset, bc::kColorSize)))
      BbsConfig.SetStr(c.offset, bc::kColorSize, DefaultColor(c.color));
  DoorState.ConfigRead = true;
}

void SetDefaultColors() {
  for (const ColorField& c : kColorFields)
    BbsConfig.SetStr(c.offset, bc::kColorSize, DefaultColor(c.color));
}

void WriteBackHostRecords() {
  if (DoorState.DropFileRead) {
    SetShareMode(false, false);
    if (DoorState.TimeLimitOn) DoorInfo.SetTimeLeft(MinutesLeft());
    WriteBack(HostFileName("PCEDOOR.DA"), DoorInfo.bytes, DoorInfoRec::kSize);
  }
  if (DoorState.ConfigRead) {
    SetShareMode(false, false);
    WriteBack(HostFileName("EXPRESS.CF"), g_config_raw, BbsConfigRec::kSize);
  }
}


// Reading and writing back the host's drop file and configuration.
#include "doorkit/host_files.h"

#include <cstring>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/drop_files.h"
#include "doorkit/records.h"
#include "platform/runtime.h"
#include "shell/env.h"
#include "textutil/ansi_color.h"
#include "textutil/file_helpers.h"
#include "textutil/format.h"
#include "platform/log.h"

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

// A host file's name as the sysop knows it: its Linux path.
std::string Shown(const ShortStr& name) { return rt::LinuxPathOfDosName(name.Str()); }

// Why an existing host file could not be opened, for the log.
std::string OpenFailure(const ShortStr& name) {
  uint8_t e = DoorState.LastIoResult;
  const char* what = e == 5 ? ", access denied" : e == 32 ? ", in use by another program" : "";
  return Shown(name) + ": cannot be opened (DOS error " + std::to_string(e) + what + ") after " +
         std::to_string(DoorState.OpenTries) + " attempts";
}

// The record goes over the first bytes of the file in place: the file keeps its length
// and its inode, so a write that fails part way never leaves it cut short, and other
// nodes' opens meet the same sharing locks as before.
void WriteBack(const ShortStr& name, const uint8_t* rec, uint16_t size) {
  rt::FileRec f;
  if (!OpenWithRetries(f, name, size)) {
    // The host would never know: the changes of this call are lost.
    rt::LogAlert("%s; not written back", OpenFailure(name).c_str());
    return;
  }
  // A file just opened is at its start: the record goes there without a seek.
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
constexpr int32_t kMaxTextDropFile = 16384;

// Opens the host file (when it exists), reads its one record and closes it; the channel
// holds the handle while the file is open. False when nothing was read whole, with why in
// note. seen: the caller has just found that the file exists.
bool ReadHostRecord(const ShortStr& name, HostFileChannel& channel, uint8_t* rec, uint16_t size,
                    std::string& note, bool seen = false) {
  if (!seen && !FileExists(name)) {
    note = Shown(name) + ": not found";
    return false;
  }
  rt::FileRec f;
  if (!OpenHostFile(f, name, size)) {
    note = OpenFailure(name);
    return false;
  }
  channel.handle = f.Handle;
  channel.recordSize = size;
  bool ok = ReadRecord(f, rec, size);
  CloseQuietly(f);
  channel.handle = -1;
  if (!ok) note = Shown(name) + ": shorter than its record of " + std::to_string(size) + " bytes";
  return ok;
}

// A text drop file whole, opened as the host files are.
bool ReadWholeFile(const ShortStr& name, std::string& bytes, std::string& note) {
  rt::FileRec f;
  if (!OpenHostFile(f, name, 1)) {
    note = OpenFailure(name);
    return false;
  }
  DoorState.DropFile.handle = f.Handle;
  DoorState.DropFile.recordSize = 1;
  int32_t size = rt::FileSize(f);
  bool ok = size >= 0 && size <= kMaxTextDropFile;
  uint16_t got = 0;
  if (ok && size > 0) {
    bytes.resize(size_t(size));
    rt::BlockRead(f, bytes.data(), uint16_t(size), &got);
    ok = rt::IOResult() == 0 && got == uint16_t(size);
  }
  CloseQuietly(f);
  DoorState.DropFile.handle = -1;
  if (!ok) note = Shown(name) + (size > kMaxTextDropFile ? ": too large for a drop file" : ": cannot be read");
  return ok;
}

// What reading any drop file sets in the door's state.
void TakeDropFile(DropKind kind, const ShortStr& name, bool time_limit) {
  DoorState.AnsiOn = DoorInfo.AnsiGraphics();
  DoorState.LocalMode = DoorInfo.LocalLogin();
  DoorState.TimeLimit = DoorInfo.TimeLeft();
  DoorState.TimeLimitOn = time_limit;
  uint16_t h, m, s, hs;
  rt::GetTime(h, m, s, hs);
  DoorState.StartHour = h;
  DoorState.StartMinute = m;
  DoorState.DropFileRead = true;
  DoorState.DropFileKind = uint8_t(kind);
  DoorState.DropFileName = name;
  DoorState.DropFileNote.clear();
}

// The caller has found the file there: it is not looked for again before it is opened.
void ReadPceDoor(const ShortStr& name) {
  if (!ReadHostRecord(name, DoorState.DropFile, DoorInfo.bytes, DoorInfoRec::kSize,
                      DoorState.DropFileNote, true))
    return;
  TakeDropFile(DropKind::kPceDoor, name, true);
}

void ReadTextDropFile(const ShortStr& name, DropKind kind) {
  std::string bytes;
  if (!ReadWholeFile(name, bytes, DoorState.DropFileNote)) return;
  TextDropExtras extras;
  std::string error;
  if (!ParseTextDropFile(kind, bytes, DoorInfo, extras, error)) {
    DoorState.DropFileNote = Shown(name) + " " + error;
    return;
  }
  DoorState.UserAlias = extras.alias;
  DoorState.DropLine = extras.line;
  DoorState.DropCommType = extras.comm_type;
  DoorState.DropHandle = extras.handle;
  DoorState.DropSaid = extras.said;
  DoorState.UserNumber = uint32_t(extras.user_number);
  if (!extras.sysop.empty()) BbsConfig.SetStr(bc::kSysopName, bc::kSysopNameSize, extras.sysop);
  TakeDropFile(kind, name, extras.time_given);
}

// VANTOR_DROPFILE: one file of any kind, told by its content.
void ReadNamedDropFile(const std::string& path) {
  std::string dos;
  if (!rt::DosNameOfLinuxPath(path, dos)) {
    DoorState.DropFileNote = "VANTOR_DROPFILE=" + path + ": on no drive of the machine";
    return;
  }
  if (dos.size() > size_t(rt::kFileNameMax)) {
    DoorState.DropFileNote = "VANTOR_DROPFILE=" + path + ": longer than a DOS path (" +
                             std::to_string(rt::kFileNameMax) + " characters) as " + dos;
    return;
  }
  ShortStr name(dos);
  if (!FileExists(name)) {
    DoorState.DropFileNote = "VANTOR_DROPFILE=" + path + ": not found";
    return;
  }
  std::string bytes;
  if (!ReadWholeFile(name, bytes, DoorState.DropFileNote)) return;
  DropKind kind = DropKindOf(bytes);
  if (kind == DropKind::kNone) {
    DoorState.DropFileNote = "VANTOR_DROPFILE=" + path + ": not a drop file the door reads "
                             "(PCEDOOR.DA<n>, DOOR32.SYS, DOOR.SYS)";
    return;
  }
  DoorState.DropFileNote.clear();
  if (kind == DropKind::kPceDoor) {
    ReadPceDoor(name);
  } else {
    ReadTextDropFile(name, kind);
  }
}
}  // namespace

void ReadHostDir() {
  ShortStr dir = GetEnvVar("PCEXPRESS");
  if (!dir.Empty() && dir[dir.Length() - 1] != '\\') dir.Append('\\');
  if (dir.Length() > 79)
    rt::LogAlert("PCEXPRESS=%s: longer than 79 characters, cut to %s", dir.Str().c_str(),
                 dir.Sub(0, 79).Str().c_str());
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
  std::string named = rt::MachineSetting("VANTOR_DROPFILE");
  if (!named.empty()) {
    ReadNamedDropFile(named);
    return;
  }
  ShortStr own = HostFileName("PCEDOOR.DA");
  if (FileExists(own)) {
    ReadPceDoor(own);
    return;
  }
  // Another host's drop file, found in any case of its name.
  struct Other {
    const char* name;
    DropKind kind;
  };
  for (Other o : {Other{"DOOR32.SYS", DropKind::kDoor32}, Other{"DOOR.SYS", DropKind::kDoorSys}}) {
    ShortStr name = DoorState.HostDir + o.name;
    if (FileExists(name)) {
      ReadTextDropFile(name, o.kind);
      return;
    }
  }
  if (!DoorState.HostDir.Empty() && !DirectoryExists(DoorState.HostDir)) {
    ShortStr given = GetEnvVar("PCEXPRESS");
    bool cut = given.Length() + (given[given.Length() - 1] == '\\' ? 0 : 1) > 79;
    DoorState.DropFileNote = cut
        ? "PCEXPRESS cut to 79 characters names no directory: " + DoorState.HostDir.Str()
        : "PCEXPRESS=" + given.Str() + ": no such directory";
    return;
  }
  DoorState.DropFileNote = "no drop file (" + Shown(own) + ", " +
                           Shown(DoorState.HostDir + "DOOR32.SYS") + " or " +
                           Shown(DoorState.HostDir + "DOOR.SYS") + ")";
}

void ReadBbsConfig() {
  if (!ReadHostRecord(HostFileName("EXPRESS.CF"), DoorState.ConfigFile, BbsConfig.bytes,
                      BbsConfigRec::kSize, DoorState.ConfigNote))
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
  // Other hosts' drop files carry nothing back: they are never written.
  if (DoorState.DropFileRead && DoorState.DropFileKind == uint8_t(DropKind::kPceDoor)) {
    SetShareMode(false, false);
    if (DoorState.TimeLimitOn) DoorInfo.SetTimeLeft(MinutesLeft());
    WriteBack(DoorState.DropFileName, DoorInfo.bytes, DoorInfoRec::kSize);
  }
  if (DoorState.ConfigRead) {
    SetShareMode(false, false);
    WriteBack(HostFileName("EXPRESS.CF"), g_config_raw, BbsConfigRec::kSize);
  }
}


// Existence test, sharing mode and the shared text device.
#include "textutil/file_helpers.h"

#include "machine/dos/files.h"
#include "machine/dos/paths.h"

namespace {

// Creating takes no sharing mode, so a new file is created, closed and opened again with
// the mode the channel holds.
int CreateShared(rt::TextRec& t, uint16_t& h) {
  if (int e = machine::DosCreate(t.Name, 0, h)) return e;
  machine::DosClose(h);
  // If this second open fails, its error is returned but the new empty file stays on disk.
  return machine::DosOpen(t.Name, t.OpenMode, h);
}

// Open hook set by AssignShared: t.Mode says which open was asked for, and the result is 0 or the
// DOS error.
int SharedOpen(rt::TextRec& t) {
  // Only the sharing bits of FileMode survive, 0x42 giving 0x40; each branch adds its own access,
  // so reading claims no write access.
  uint8_t base = rt::FileMode & ~0x07;
  uint16_t h = rt::kNoHandle;
  int e = 0;
  if (t.Mode == rt::fmInput) {
    t.OpenMode = base | machine::kDosAccessRead;
    e = machine::DosOpen(t.Name, t.OpenMode, h);
    t.InOutFunc = rt::TextDosRead;
    t.FlushFunc = rt::TextNoFlush;
  } else if (t.Mode == rt::fmOutput) {
    t.OpenMode = base | machine::kDosAccessWrite;
    e = CreateShared(t, h);
    t.InOutFunc = rt::TextDosWrite;
    t.FlushFunc = rt::TextDosWrite;
  } else {
    t.OpenMode = base | machine::kDosAccessReadWrite;
    e = machine::DosOpen(t.Name, t.OpenMode, h);
    if (e) e = CreateShared(t, h);
    uint32_t pos;
    // Appending starts at the end of the file (seek method 2, offset 0). A failed seek must close
    // the handle here, since the record keeps no handle after an error.
    if (!e && (e = machine::DosSeek(h, 2, 0, pos)) != 0) machine::DosClose(h);
    t.BufPos = t.BufEnd = 0;
    // From here an append is plain output, so ChannelState answers 3 for it.
    t.Mode = rt::fmOutput;
    t.InOutFunc = rt::TextDosWrite;
    t.FlushFunc = rt::TextDosWrite;
  }
  t.CloseFunc = rt::TextDosClose;
  t.Handle = e ? rt::kNoHandle : h;
  return e;
}

}  // namespace

bool FileExists(const ShortStr& name) {
  uint8_t attr = 0;
  if (machine::DosGetAttributes(name.Sub(0, 79).View(), attr, false) != 0) return false;
  return (attr & (machine::kDosAttrDirectory | machine::kDosAttrVolume)) == 0;
}

bool DirectoryExists(const ShortStr& name) {
  ShortStr dir = name;
  // "C:\BBS\" names C:\BBS; a root has no directory entry, it is there when its drive is.
  if (dir.Length() > 1 && (dir[dir.Length() - 1] == '\\' || dir[dir.Length() - 1] == '/'))
    dir.Truncate(dir.Length() - 1);
  // Tested on the name as given: cut to "C:", the root "C:\" would mean the drive's current
  // directory.
  machine::DosPath p;
  if (machine::DosResolvePath(name.View(), p) == 0 && p.is_root) return true;
  uint8_t attr = 0;
  if (machine::DosGetAttributes(dir.View(), attr, false) != 0) return false;
  return (attr & machine::kDosAttrDirectory) != 0;
}

void SetShareMode(bool allowRead, bool allowWrite) {
  uint8_t share = allowRead ? (allowWrite ? machine::kDosShareDenyNone : machine::kDosShareDenyWrite)
                            : (allowWrite ? machine::kDosShareDenyRead : machine::kDosShareDenyAll);
  rt::FileMode = uint8_t(share | machine::kDosAccessReadWrite);
}

// FileMode is read when the channel opens, not here, so a SetShareMode between this call and the
// open changes the sharing used.
void AssignShared(rt::TextRec& channel, const ShortStr& name, bool allowRead, bool allowWrite) {
  SetShareMode(allowRead, allowWrite);
  rt::Assign(channel, name);
  channel.OpenFunc = SharedOpen;
}

uint8_t ChannelState(const rt::TextRec& channel) {
  switch (channel.Mode) {
    case rt::fmClosed: return 1;
    case rt::fmInput: return 2;
    case rt::fmOutput: return 3;
    case rt::fmInOut: return 4;
    default: return 0;
  }
}

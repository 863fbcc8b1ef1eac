// How the DOS calls reach the files of a drive. A drive the settings map is a Linux
// directory; a program may map another kind in place of one (its files held in memory,
// say, where a few small files' round trips through the kernel would cost more than the
// code under test). The kind is chosen once, when the drive is mapped, and the calls go
// through it without asking which it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

struct DosPath;
struct DosFindData;

class DriveBackend {
 public:
  virtual ~DriveBackend() = default;

  // Whether the drive's files have Linux paths (directories below the root, programs run
  // from it, a socket made in it). A drive without holds files in its root only.
  virtual bool OnLinux() const { return false; }
  // For a drive without Linux paths: the name as given when the drive holds it, else the
  // first in byte order of those that differ from it only in case, as on a Linux drive.
  virtual bool Match(std::string_view name, std::string& found) {
    (void)name;
    (void)found;
    return false;
  }
  // The drive is mapped afresh or no more: what it held goes.
  virtual void Unmapped() {}

  // An open of the resolved path (created or emptied when create, which fails with "file
  // exists" when exclusive and the file is there), with DOS access and sharing modes: 0
  // and the open's id, or the DOS error. tried: what the drive's own try made of the path
  // while it was resolved, if any (see DosResolvePathTrying), which the open takes over.
  virtual uint16_t Open(const DosPath& p, uint8_t access, uint8_t share, bool create,
                        bool exclusive, void* tried, int& open) = 0;
  // Whether the sharing markers of this open keep every other open from writing the file
  // while it is held (a deny-write or deny-all open whose markers the file system took):
  // what the handle reads may then be read ahead of the program.
  virtual bool WritersShutOut(int open) const {
    (void)open;
    return false;
  }
  // Another handle on the same open (a duplicate), with an id of its own or the same.
  virtual uint16_t Duplicate(int open, int& copy) = 0;
  // The end of one handle on an open: false when its data may not have been written.
  virtual bool Release(int open) = 0;
  // As DosRead, DosWrite (a write of 0 bytes sets the length), DosSeek and DosCommitFile.
  virtual uint16_t Read(int open, void* buf, uint16_t count, uint16_t& done) = 0;
  virtual uint16_t Write(int open, const void* buf, uint16_t count, uint16_t& done) = 0;
  virtual uint16_t Seek(int open, uint8_t origin, int32_t offset, uint32_t& position) = 0;
  virtual uint16_t Commit(int open) = 0;

  // Deletes the resolved file; own_only: only a regular file this process's user owns.
  virtual uint16_t Delete(const DosPath& p, bool own_only) = 0;
  // The attributes of the resolved entry; tried as for Open; readOnly: the read-only bit
  // is wanted (it costs a call on Linux).
  virtual uint16_t Attributes(const DosPath& p, void* tried, bool readOnly, uint8_t& attr) = 0;
  // The entries of the resolved directory whose names match pattern, in byte order of
  // their names, hidden, system and directory entries only when attr asks for them.
  virtual uint16_t Find(const DosPath& p, int drive, const std::string& pattern, uint8_t attr,
                        std::vector<DosFindData>& hits) = 0;
};

// Maps drive (0 = A:) to backend in place of what it was (the backend outlives the
// mapping); DosDrivesInit maps the drives from the settings again.
void DosMapDrive(int drive, DriveBackend* backend);
// Whether the drive is mapped and its files have Linux paths.
bool DosDriveOnLinux(int drive);

// The sharing markers of an open with DOS access and sharing modes: those it takes and
// those of other opens it may not meet, as every kind of drive keeps them.
struct DosSharing {
  unsigned clashing;  // the slots whose holders this open clashes with
  unsigned taken;     // the slots it takes
};
DosSharing DosSharingOf(uint8_t access, uint8_t share);

// A file time as DOS packs it (before 1980: 1980-01-01).
void DosPackFileTime(int64_t t, uint16_t& dosTime, uint16_t& dosDate);

}  // namespace machine

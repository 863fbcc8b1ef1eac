// A drive held in memory instead of a Linux directory, as PC emulators offer one: files in
// its root only, kept by this process, shared between its handles by the same rules as on
// a Linux drive. For fuzzing and tests, where the round trips of a few small files through
// the kernel cost more than the code under test; no setting maps one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

// Maps drive (0 = A:) to a new, empty RAM drive in place of what it was; DosDrivesInit
// maps the drives from the settings again.
void DosMapRamDrive(int drive);
bool DosDriveInRam(int drive);

// A RAM drive's files by their exact names, as a host writes and reads its files beside
// the door: put creates or replaces a file's bytes, get shows them (false when there is
// no such file; the bytes last until the file next changes), remove deletes.
void DosRamPut(int drive, std::string_view name, const void* data, size_t size);
bool DosRamGet(int drive, std::string_view name, const uint8_t*& data, size_t& size);
void DosRamRemove(int drive, std::string_view name);

namespace dos_internal {

// The name as given when the drive holds it, else the first in byte order of those that
// differ from it only in case, as on a Linux drive.
bool RamMatch(int drive, std::string_view name, std::string& found);

// An open of a file (created or emptied when create, which fails with "file exists"
// when exclusive and the file is there): 0 and an open description, or the DOS error. holds
// and clashes are the sharing markers of the open and those of others it may not meet.
uint16_t RamOpen(int drive, const std::string& name, unsigned holds, unsigned clashes, bool create,
                 bool exclusive, int& open);
// Another handle on the same description (a duplicate), and the end of one.
void RamRetain(int open);
void RamRelease(int open);
int RamOpenCount();
// As DosRead, DosWrite (a write of 0 bytes sets the length) and DosSeek.
uint16_t RamRead(int open, void* buf, uint16_t count, uint16_t& done);
uint16_t RamWrite(int open, const void* buf, uint16_t count, uint16_t& done);
uint16_t RamSeek(int open, uint8_t origin, int32_t offset, uint32_t& position);

// The attributes of a RAM drive's file: archive, and hidden for a name that starts with a
// dot, as on a Linux drive.
uint8_t RamAttributes(std::string_view name);

// One file as a search sees it.
struct RamEntry {
  std::string name;
  uint32_t size;
  int64_t mtime;
};
// The files in byte order of their names.
std::vector<RamEntry> RamList(int drive);
// Deletes the file of exactly this name: false when there is none.
bool RamDelete(int drive, const std::string& name);
// Forgets every file of the drive (its open handles keep theirs to the end).
void RamClear(int drive);

}  // namespace dos_internal

}  // namespace machine

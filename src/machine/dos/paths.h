// DOS drives and paths over the Linux file system: drive letters mapped to directories
// (VANTOR_DRIVE_x, C: is "/" by default), "\" and "/" both separators, each component
// matched without regard to case, and the current drive and directory of each drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/dos/drive_backend.h"

namespace machine {

constexpr int kDosDriveCount = 26;  // A: .. Z:, as with LASTDRIVE=Z

// Reads the drive settings, reporting a bad one as a machine setting error, and makes the
// current directory of C: the Linux working directory when it lies below C:'s root.
void DosDrivesInit();

// Drives are numbered 0 = A:. A drive is mapped when it has a Linux directory.
bool DosDriveMapped(int drive);
const std::string& DosDriveRoot(int drive);
int DosCurrentDrive();
// Selects a mapped drive (unmapped ones are ignored, as DOS does); the Linux working
// directory follows so programs started later begin there.
void DosSelectDrive(int drive);
// The drive's current directory as DOS shows it: components joined by "\", no leading
// backslash, empty at the root. Error 15 for an unmapped drive.
uint16_t DosGetCurrentDir(int drive, std::string& dir);
uint16_t DosChangeDir(std::string_view dosPath);

// A DOS path turned into a Linux path. Every directory on the way must exist (else error
// 3, path not found); the last component is matched too, and when no entry matches,
// `exists` is false and the name is kept as given, ready for a create.
struct DosPath {
  std::string linux_path;  // the directory itself when the DOS path names no file
  std::string dir;         // Linux directory holding the last component
  std::string name;        // last component, as found on disk or as given
  bool exists = false;
  bool is_root = false;    // the path names a drive's root directory
  DriveBackend* backend = nullptr;  // how the drive's files are reached
};
uint16_t DosResolvePath(std::string_view dosPath, DosPath& out);
// As DosResolvePath, but the last component is first tried as given: try_exact gets its
// Linux path and returns true when it reached the entry (an open or a stat the caller
// needs anyway), else false with errno set by the failed call. The directory is listed
// for the name in another case only when the try failed, and the result is the one
// DosResolvePath gives; out.name equal to the name as given tells that the tried path is
// the one resolved.
using DosExactTry = bool (*)(const std::string& linux_path, void* ctx);
uint16_t DosResolvePathTrying(std::string_view dosPath, DosPath& out, DosExactTry try_exact,
                              void* ctx);

// The DOS name of a Linux path (relative to the working directory when not absolute):
// the drive whose directory holds it most closely, then its components joined by "\".
// False when no mapped drive holds it.
bool DosNameOfLinuxPath(const std::string& linux_path, std::string& dos);
// The same as a string (C:\BIN\SH); empty when no mapped drive holds the path.
std::string DosPathOfLinux(const std::string& linux_path);
// As above, but the last component may hold the wildcards "*" and "?" and is not looked up.
uint16_t DosResolvePattern(std::string_view dosPath, DosPath& out);

// Case-insensitive (ASCII) lookup of one name in a Linux directory: an exact match first,
// then the first of the names that differ only in case, in byte order.
bool DosMatchEntry(const std::string& dir, const std::string& name, std::string& found);

// Two names the same but for case (ASCII letters), as DOS compares them.
bool DosSameName(std::string_view a, std::string_view b);

// DOS wildcard match of a name against a pattern ("*" ends a part, "?" one character or
// none at a part's end), base and extension matched apart, without regard to case.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Tests: forget the drive table so DosDrivesInit can read the settings again.
void DosDrivesReset();

}  // namespace machine

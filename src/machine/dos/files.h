// DOS file services over Linux files: a per-process handle table, create/open/read/write/
// seek/close, attributes and directory search, with the DOS sharing modes enforced between
// processes through open-file-description locks. Each service has a direct entry for the
// run time and an interrupt 21h function that takes its names and buffers from machine
// memory (DS:DX and friends), as a DOS program would pass them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct flock;

namespace machine {

// Further DOS error codes (the common ones are in int21.h).
constexpr uint16_t kDosErrInvalidData = 13;
constexpr uint16_t kDosErrSeek = 25;
constexpr uint16_t kDosErrWriteFault = 29;
constexpr uint16_t kDosErrFileExists = 80;
constexpr uint16_t kDosErrReadFault = 30;
constexpr uint16_t kDosErrGeneralFailure = 31;

// Open mode byte (AL of function 3Dh): access in bits 0-2, sharing in bits 4-6,
// no-inherit in bit 7.
constexpr uint8_t kDosAccessRead = 0;
constexpr uint8_t kDosAccessWrite = 1;
constexpr uint8_t kDosAccessReadWrite = 2;
constexpr uint8_t kDosShareCompat = 0x00;
constexpr uint8_t kDosShareDenyAll = 0x10;
constexpr uint8_t kDosShareDenyWrite = 0x20;
constexpr uint8_t kDosShareDenyRead = 0x30;
constexpr uint8_t kDosShareDenyNone = 0x40;
constexpr uint8_t kDosNoInherit = 0x80;

// Attribute bits.
constexpr uint8_t kDosAttrReadOnly = 0x01;
constexpr uint8_t kDosAttrHidden = 0x02;
constexpr uint8_t kDosAttrSystem = 0x04;
constexpr uint8_t kDosAttrVolume = 0x08;
constexpr uint8_t kDosAttrDirectory = 0x10;
constexpr uint8_t kDosAttrArchive = 0x20;

// Handles 0-4 are the standard devices (0-2 the local console, 3 AUX, 4 PRN); files get
// handles from 5 up to the size of the table.
constexpr uint16_t kDosFirstFileHandle = 5;
constexpr uint16_t kDosHandleCount = 20;

// The byte-range lock calls the sharing modes are made of (F_OFD_SETLK and F_OFD_GETLK:
// 0, or -1 with errno) and the pause between tries of a lock someone else holds. A test
// puts in its own to give each answer a network file system can; nullptr restores the
// kernel's.
struct DosLockLayer {
  int (*SetLock)(int fd, struct flock* fl);
  int (*GetLock)(int fd, struct flock* fl);
  void (*Pause)(int ms);
};
void DosSetLockLayer(const DosLockLayer* layer);

// Every function returns 0 on success or a DOS error code.
uint16_t DosCreate(std::string_view path, uint8_t attr, uint16_t& handle);
// Creates a file that must not exist yet (a file or a link in its place gives "file
// exists"), readable by this user only: for a program's own file in a shared temporary
// directory, which nobody can make it write through a planted link.
uint16_t DosCreateTemporary(std::string_view path, uint8_t attr, uint16_t& handle);
uint16_t DosOpen(std::string_view path, uint8_t mode, uint16_t& handle);
uint16_t DosClose(uint16_t handle);
// Deletes path only when it is a regular file of this user; a link is never followed nor
// removed. 0, or the DOS error (access denied for anything else).
uint16_t DosDeleteOwnFile(std::string_view path);
// The same, and only when no handle of any process holds the file open (sharing violation
// otherwise): for a program's own left-over file that a running program may still hold.
uint16_t DosDeleteUnusedOwnFile(std::string_view path);
// Commit file (68h): the file's data reaches the disk before this returns.
uint16_t DosCommitFile(uint16_t handle);
// A write of 0 bytes sets the file's length to the current position, as in DOS.
uint16_t DosRead(uint16_t handle, void* buf, uint16_t count, uint16_t& done);
uint16_t DosWrite(uint16_t handle, const void* buf, uint16_t count, uint16_t& done);
// origin 0 from the start, 1 from the current position, 2 from the end.
uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);
// readOnly false leaves out the read-only bit, which takes a test of its own: for telling
// a file from a directory.
uint16_t DosGetAttributes(std::string_view path, uint8_t& attr, bool readOnly = true);

// One directory search: find-first fills it, find-next moves it on.
struct DosFindData {
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;  // DOS packed time and date
  uint32_t size = 0;
  std::string name;
  uint32_t search_id = 0;  // the search this result belongs to
};
// attr: the attributes to include beside normal files (hidden, system, directory); a
// search for the volume label alone finds nothing, as there is none.
uint16_t DosFindFirst(std::string_view pattern, uint8_t attr, DosFindData& out);
uint16_t DosFindNext(DosFindData& io);
void DosFindClose(DosFindData& io);

// Duplicating handles (functions 45h and 46h): a copy shares the open file (or is the
// same standard device); forcing closes the target first.
uint16_t DosDuplicateHandle(uint16_t handle, uint16_t& copy);
uint16_t DosForceDuplicate(uint16_t handle, uint16_t target);
// What a handle refers to, for handing it to a child process: the Linux descriptor of an
// open file (-1 for a free handle or a device), or the standard device 0-4 (-1 for none).
int DosHandleLinuxFd(uint16_t handle);
int DosHandleDevice(uint16_t handle);

// Closes every file handle (program end, tests).
void DosCloseAllFiles();
// Number of file handles open (tests).
int DosOpenFileCount();

// Registers the file, directory, drive, date and time functions with interrupt 21h.
void DosRegisterFileFunctions();

}  // namespace machine

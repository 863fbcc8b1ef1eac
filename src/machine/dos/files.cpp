// The handle table, sharing modes and file functions of the emulated DOS.
#include "machine/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "machine/dos/int21.h"
#include "machine/dos/paths.h"
#include "machine/dos/linux_drive.h"
#include "machine/subsystems.h"

namespace machine {

namespace {

// Sharing between processes. Every open holds shared OFD read locks on marker bytes far
// beyond any real data: one for each access it has and one for each access it denies.
// A new open takes, with a write lock, the markers its own access or deny bits conflict
// with: it gets them only when nobody else holds them, and then turns those it keeps into
// read locks and lets the others go, so two handles (in one process or in two, on one
// machine or on several sharing a network file system) get exactly the DOS sharing
// matrix. It never asks first whether a lock is free: a network file system's server can
// answer that question "free" for a lock held on its own side. A write lock on the gate
// byte makes the test and the taking of the markers one step against other openers.
constexpr off_t kLockBase = off_t(1) << 62;
enum LockSlot { kGate = 0, kHasRead, kHasWrite, kDenyRead, kDenyWrite };

int KernelSetLock(int fd, struct flock* fl) { return fcntl(fd, F_OFD_SETLK, fl); }
int KernelGetLock(int fd, struct flock* fl) { return fcntl(fd, F_OFD_GETLK, fl); }
void KernelPause(int ms) {
  struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
constexpr DosLockLayer kKernelLocks = {KernelSetLock, KernelGetLock, KernelPause};
const DosLockLayer* g_locks = &kKernelLocks;

enum class LockAnswer { kTaken, kLocked, kFailed };

// Slots first .. first + count - 1 are locked in one call: the kernel
// keeps adjacent locks of one description as one, so this is the same as one slot at a
// time, in fewer calls. Someone else's lock is EAGAIN locally and EACCES from SMB and some
// NFS servers: both are "locked".
LockAnswer SetLock(int fd, int first, short type, int count = 1) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + first;
  fl.l_len = count;
  while (g_locks->SetLock(fd, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return LockAnswer::kLocked;
    if (errno != EINTR) return LockAnswer::kFailed;
  }
  return LockAnswer::kTaken;
}

// The gate is held only for the few lock calls of an open, so it is waited for; the wait
// is this loop's, never the kernel's blocking lock, which NFS serves by polling with a
// back-off of up to seconds. A gate held past the limit (an opener on a machine that
// died, until the file system's timeout frees it) makes this open a sharing violation,
// which the callers' own retries meet as any other.
constexpr int kGateLimitMs = 2000;
LockAnswer TakeGate(int fd) {
  int waited = 0;
  for (int pause = 1;; pause = pause < 16 ? pause * 2 : 16) {
    LockAnswer a = SetLock(fd, kGate, F_WRLCK);
    if (a != LockAnswer::kLocked || waited >= kGateLimitMs) return a;
    g_locks->Pause(pause);
    waited += pause;
  }
}

// Whether anyone else holds any of the slots, asked: only for a descriptor that cannot
// take a write lock (a file this user may only read).
bool OthersHold(int fd, int first, int count) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + first;
  fl.l_len = count;
  if (g_locks->GetLock(fd, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls f(first, count) for each run of adjacent slots in the mask (bit n is slot n).
template <typename F>
bool AnyRun(unsigned mask, F f) {
  for (int slot = kHasRead; slot <= kDenyWrite;) {
    if (!(mask & (1u << slot))) {
      ++slot;
      continue;
    }
    int count = 0;
    while (slot + count <= kDenyWrite && (mask & (1u << (slot + count)))) ++count;
    if (f(slot, count)) return true;
    slot += count;
  }
  return false;
}

// A handle's open file: an open of its drive's backend.
struct OpenFile {
  DriveBackend* backend = nullptr;
  int open = -1;
  uint8_t access = kDosAccessReadWrite;
  // Read-ahead, for a handle of its own open (never duplicated or handed to a child) whose
  // sharing keeps every other open from writing the file: reads in a row are served from
  // a block read from Linux at once, and anything else the handle does first puts the
  // file's position back where the program is. Bytes ahead[pos, end) are unread; the
  // file's own position is at their end.
  bool mayReadAhead = false;
  bool lastWasRead = false;  // the previous call on the handle was a read: reads in a row
  uint32_t pos = 0, end = 0;
  bool InUse() const { return backend != nullptr; }
};

OpenFile g_handles[kDosHandleCount];
// Each handle's read-ahead block; pages nobody reads ahead into are never touched.
constexpr uint32_t kReadAheadSize = 32768;
uint8_t g_ahead[kDosHandleCount][kReadAheadSize];
bool g_device[kDosFirstFileHandle] = {true, true, true, true, true};
// A handle above 4 made by duplicating a standard device refers to that device (0-4).
int8_t g_dev_copy[kDosHandleCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

int DeviceOf(uint16_t h) {
  if (h < kDosFirstFileHandle) return g_device[h] ? h : -1;
  return h < kDosHandleCount ? g_dev_copy[h] : -1;
}

uint16_t FromErrno(int e, uint16_t otherwise) {
  switch (e) {
    case ENOENT:
      return kDosErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return kDosErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosErrTooManyOpen;
    default:
      return otherwise;
  }
}

int FreeHandle() {
  for (int h = kDosFirstFileHandle; h < kDosHandleCount; ++h)
    if (!g_handles[h].InUse() && g_dev_copy[h] < 0) return h;
  return -1;
}

OpenFile* FileOf(uint16_t h) {
  if (h >= kDosHandleCount || !g_handles[h].InUse()) return nullptr;
  return &g_handles[h];
}

// Before any call on the handle other than a read: the file's position goes back to the
// program's (the first byte not yet read), and what was read ahead is let go.
uint16_t Settle(OpenFile& f) {
  f.lastWasRead = false;
  if (f.pos == f.end) return 0;
  uint32_t unread = f.end - f.pos;
  f.pos = f.end = 0;
  uint32_t at;
  return f.backend->Seek(f.open, 1, -int32_t(unread), at);
}

// What a read-ahead handle cannot keep up: a duplicate, a child's copy of the descriptor.
void StopReadAhead(OpenFile& f) {
  Settle(f);
  f.mayReadAhead = false;
}

// A read on a read-ahead handle: from the block first, then a new block when this read
// follows another (the first read after an open, seek or write goes as asked: a record
// read at a position reads only the record), or straight through when it is a block's
// size or more.
uint16_t ReadAhead(OpenFile& f, uint8_t* h_ahead, uint8_t* buf, uint16_t count,
                   uint16_t& done) {
  bool inRow = f.lastWasRead;
  f.lastWasRead = true;
  uint32_t n = std::min<uint32_t>(count, f.end - f.pos);
  std::memcpy(buf, h_ahead + f.pos, n);
  f.pos += n;
  done = uint16_t(n);
  if (done == count) return 0;
  uint16_t rest = uint16_t(count - done), got = 0;
  if (!inRow || rest >= kReadAheadSize) {
    uint16_t e = f.backend->Read(f.open, buf + done, rest, got);
    done = uint16_t(done + got);
    return e;
  }
  f.pos = f.end = 0;
  uint16_t e = 0;
  uint32_t filled = 0;
  // The backend reads up to 64 KB less one at a time.
  while (filled < kReadAheadSize) {
    uint16_t part = 0;
    e = f.backend->Read(f.open, h_ahead + filled, uint16_t(kReadAheadSize - filled), part);
    filled += part;
    if (e || part == 0) break;
  }
  f.end = filled;
  n = std::min<uint32_t>(rest, f.end);
  std::memcpy(buf + done, h_ahead, n);
  f.pos = n;
  done = uint16_t(done + n);
  // A read error after some bytes: those bytes are served, and the next read from Linux
  // meets the error at that place again.
  return filled == 0 ? e : 0;
}

// Ends the handle's hold on its file: false when its data may not have been written.
bool Drop(OpenFile& f) {
  bool ok = !f.InUse() || f.backend->Release(f.open);
  f = OpenFile();
  return ok;
}

// The slots of an open with the given access and sharing bits. Compatibility mode is
// deny-none towards everyone else.
struct Sharing {
  unsigned clashing;  // the slots whose holders this open clashes with
  unsigned taken;     // the slots it takes
};

Sharing SharingOf(uint8_t access, uint8_t share) {
  bool wantRead = access == kDosAccessRead || access == kDosAccessReadWrite;
  bool wantWrite = access == kDosAccessWrite || access == kDosAccessReadWrite;
  bool denyRead = share == kDosShareDenyAll || share == kDosShareDenyRead;
  bool denyWrite = share == kDosShareDenyAll || share == kDosShareDenyWrite;
  return {(denyRead ? 1u << kHasRead : 0) | (denyWrite ? 1u << kHasWrite : 0) |
              (wantRead ? 1u << kDenyRead : 0) | (wantWrite ? 1u << kDenyWrite : 0),
          (wantRead ? 1u << kHasRead : 0) | (wantWrite ? 1u << kHasWrite : 0) |
              (denyRead ? 1u << kDenyRead : 0) | (denyWrite ? 1u << kDenyWrite : 0)};
}

// Takes the sharing markers for an open, or gives the sharing violation when another
// handle's markers conflict. A file system that keeps no locks at all (a failed call, not
// "locked") shares as DOS without SHARE does: the open goes ahead. writersShut: whether
// the open now holds its deny-write marker, so no other open may write while it is held.
uint16_t ClaimSharing(int fd, bool canWriteLock, uint8_t access, uint8_t share,
                      bool* writersShut = nullptr) {
  // Named copies, not a structured binding: clang before 16 cannot capture one in a lambda.
  const Sharing sharing = SharingOf(access, share);
  const unsigned clashing = sharing.clashing, taken = sharing.taken;
  LockAnswer gate = canWriteLock ? TakeGate(fd) : LockAnswer::kFailed;
  if (gate == LockAnswer::kLocked) return kDosErrSharingViolation;
  bool denyWriteHeld = false;
  auto held = [&](int first, int count, LockAnswer a) {
    if (a == LockAnswer::kTaken && first <= kDenyWrite && kDenyWrite < first + count &&
        (taken & (1u << kDenyWrite)))
      denyWriteHeld = true;
  };
  bool clash = AnyRun(clashing, [&](int first, int count) {
    if (!canWriteLock) return OthersHold(fd, first, count);
    LockAnswer a = SetLock(fd, first, F_WRLCK, count);
    if (a == LockAnswer::kLocked) return true;
    if (a == LockAnswer::kTaken) {
      // Free: each slot this open takes becomes its read lock, the rest is let go.
      for (int slot = first; slot < first + count; ++slot)
        held(slot, 1, SetLock(fd, slot, (taken & (1u << slot)) ? F_RDLCK : F_UNLCK));
    }
    return false;
  });
  if (!clash) {
    // The slots a write lock found free are held already; asked, none is.
    clash = AnyRun(canWriteLock ? taken & ~clashing : taken, [&](int first, int count) {
      LockAnswer a = SetLock(fd, first, F_RDLCK, count);
      held(first, count, a);
      return a == LockAnswer::kLocked;
    });
  }
  if (writersShut) *writersShut = !clash && denyWriteHeld;
  // A clash leaves the markers taken so far: the caller closes the descriptor, which
  // drops them with the gate.
  if (gate == LockAnswer::kTaken) SetLock(fd, kGate, F_UNLCK);
  return clash ? kDosErrSharingViolation : 0;
}

// Opens the Linux file for reading and writing where it can, so the markers (read locks)
// and the gate (a write lock) can be taken; DOS access is checked per handle.
int OpenLinux(const std::string& path, uint8_t access, int extra, bool& rw,
              mode_t mode = 0666) {
  rw = true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | extra, mode);
  if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
  if (access == kDosAccessRead) {
    rw = false;
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return -1;
}

// An open of an existing file made while its path is resolved: the name as given is
// opened straight away, which is the usual case, and only a miss has the directory read.
struct OpenTry {
  uint8_t access;
  int fd = -1;
  bool rw = false;
};

bool TryOpen(const std::string& linux_path, void* ctx) {
  auto* t = static_cast<OpenTry*>(ctx);
  t->fd = OpenLinux(linux_path, t->access, 0, t->rw);
  return t->fd >= 0;
}

// exclusive: the file must not exist yet, and only its creator may read it. opened: the
// descriptor a TryOpen got for p, if any, which this takes over.
uint16_t OpenResolved(const DosPath& p, uint8_t access, uint8_t share, bool create,
                      uint16_t& handle, bool exclusive = false, OpenTry* opened = nullptr) {
  if (p.is_root) return kDosErrAccessDenied;
  if (!create && !p.exists) return kDosErrFileNotFound;
  int h = FreeHandle();
  if (h < 0) {
    if (opened && opened->fd >= 0) close(opened->fd);
    return kDosErrTooManyOpen;
  }
  int open = -1;
  if (uint16_t e = p.backend->Open(p, access, share, create, exclusive, opened, open)) return e;
  g_handles[h] = OpenFile();
  g_handles[h].backend = p.backend;
  g_handles[h].open = open;
  g_handles[h].access = access;
  // Only where a read costs a system call: the other kinds hold their files in memory.
  g_handles[h].mayReadAhead = access != kDosAccessWrite && p.backend->OnLinux() &&
                              p.backend->WritersShutOut(open);
  handle = uint16_t(h);
  return 0;
}

// A Linux drive's open, as LinuxDrive::Open; tries: how often a new file was made again.
uint16_t OpenOnLinux(const DosPath& p, uint8_t access, uint8_t share, bool create,
                     bool exclusive, OpenTry* opened, int& open, std::vector<bool>& shut,
                     int tries = 0) {
  bool rw;
  int fd;
  if (opened && opened->fd >= 0) {
    fd = opened->fd;
    rw = opened->rw;
  } else {
    fd = exclusive ? OpenLinux(p.linux_path, access, O_CREAT | O_EXCL, rw, 0600)
                   : OpenLinux(p.linux_path, access, create ? O_CREAT : 0, rw);
  }
  if (fd < 0 && exclusive && errno == EEXIST) return kDosErrFileExists;
  if (fd < 0) return FromErrno(errno, kDosErrAccessDenied);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kDosErrAccessDenied;
  }
  bool writersShut = false;
  if (uint16_t e = ClaimSharing(fd, rw, access, share, &writersShut)) {
    close(fd);
    return e;
  }
  if (exclusive && fstat(fd, &st) == 0 && st.st_nlink == 0) {
    // Another process took the new file for a left-over one and removed it in the moment
    // before its markers were taken: made again.
    close(fd);
    if (tries >= 3) return kDosErrAccessDenied;
    return OpenOnLinux(p, access, share, create, exclusive, nullptr, open, shut, tries + 1);
  }
  if (create && ftruncate(fd, 0) != 0) {
    uint16_t e = FromErrno(errno, kDosErrAccessDenied);
    close(fd);
    return e;
  }
  open = fd;
  if (writersShut) {
    if (shut.size() <= size_t(fd)) shut.resize(size_t(fd) + 1);
    shut[size_t(fd)] = true;
  }
  return 0;
}

}  // namespace

uint16_t LinuxDrive::Open(const DosPath& p, uint8_t access, uint8_t share, bool create,
                          bool exclusive, void* tried, int& open) {
  return OpenOnLinux(p, access, share, create, exclusive, static_cast<OpenTry*>(tried), open,
                     shut_);
}

bool LinuxDrive::WritersShutOut(int fd) const {
  return fd >= 0 && size_t(fd) < shut_.size() && shut_[size_t(fd)];
}

namespace {

void PackTime(time_t t, uint16_t& dosTime, uint16_t& dosDate) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    dosTime = 0;
    dosDate = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (year > 2107) year = 2107;
  dosTime = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dosDate = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

void DosSetLockLayer(const DosLockLayer* layer) { g_locks = layer ? layer : &kKernelLocks; }

uint16_t DosCreate(std::string_view path, uint8_t attr, uint16_t& handle) {
  if (attr & (kDosAttrVolume | kDosAttrDirectory)) return kDosErrAccessDenied;
  DosPath p;
  if (uint16_t e = DosResolvePath(path, p)) return e;
  if (p.name.empty()) return kDosErrPathNotFound;
  return OpenResolved(p, kDosAccessReadWrite, kDosShareCompat, true, handle);
}

uint16_t DosCreateTemporary(std::string_view path, uint8_t attr, uint16_t& handle) {
  if (attr & (kDosAttrVolume | kDosAttrDirectory)) return kDosErrAccessDenied;
  DosPath p;
  if (uint16_t e = DosResolvePath(path, p)) return e;
  if (p.name.empty()) return kDosErrPathNotFound;
  return OpenResolved(p, kDosAccessReadWrite, kDosShareCompat, true, handle, true);
}

uint16_t DosOpen(std::string_view path, uint8_t mode, uint16_t& handle) {
  uint8_t access = mode & 0x07;
  uint8_t share = mode & 0x70;
  if (access > kDosAccessReadWrite || share > kDosShareDenyNone) return kDosErrBadAccess;
  thread_local DosPath p;  // kept for its strings' storage
  OpenTry opened{access};
  if (uint16_t e = DosResolvePathTrying(path, p, TryOpen, &opened)) return e;
  return OpenResolved(p, access, share, false, handle, false, &opened);
}

uint16_t DosClose(uint16_t handle) {
  if (DeviceOf(handle) >= 0) {
    if (handle >= kDosFirstFileHandle) g_dev_copy[handle] = -1;
    return 0;
  }
  OpenFile* f = FileOf(handle);
  if (!f) return kDosErrBadHandle;
  // Closing the last descriptor of the description drops its sharing markers.
  if (!Drop(*f)) return kDosErrWriteFault;
  return 0;
}

uint16_t DosDeleteOwnFile(std::string_view path) {
  DosPath p;
  if (uint16_t e = DosResolvePath(path, p)) return e;
  if (!p.exists || p.is_root) return kDosErrFileNotFound;
  return p.backend->Delete(p, true);
}

uint16_t DosDeleteUnusedOwnFile(std::string_view path) {
  DosPath p;
  if (uint16_t e = DosResolvePath(path, p)) return e;
  if (!p.exists || p.is_root || !p.backend->OnLinux()) return kDosErrFileNotFound;
  int fd = open(p.linux_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kDosErrFileNotFound : kDosErrAccessDenied;
  struct stat st, now;
  uint16_t e = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    e = kDosErrAccessDenied;
  // Held by no handle of any process: this open takes every marker, as deny-all would.
  else if ((e = ClaimSharing(fd, true, kDosAccessReadWrite, kDosShareDenyAll)) == 0) {
    // Removed only while the name is still the file held here.
    if (lstat(p.linux_path.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev || unlink(p.linux_path.c_str()) != 0)
      e = kDosErrAccessDenied;
  }
  close(fd);
  return e;
}

uint16_t DosCommitFile(uint16_t handle) {
  if (DeviceOf(handle) >= 0) return 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kDosErrBadHandle;
  if (uint16_t e = Settle(*f)) return e;
  return f->backend->Commit(f->open);
}

uint16_t DosRead(uint16_t handle, void* buf, uint16_t count, uint16_t& done) {
  done = 0;
  if (DeviceOf(handle) >= 0) return 0;  // no console input here
  OpenFile* f = FileOf(handle);
  if (!f) return kDosErrBadHandle;
  if (f->access == kDosAccessWrite) return kDosErrAccessDenied;
  if (f->mayReadAhead)
    return ReadAhead(*f, g_ahead[handle], static_cast<uint8_t*>(buf), count, done);
  return f->backend->Read(f->open, buf, count, done);
}

uint16_t DosWrite(uint16_t handle, const void* buf, uint16_t count, uint16_t& done) {
  done = 0;
  if (DeviceOf(handle) >= 0) {
    // The standard devices never reach the caller's line; the run time shows console
    // output itself, so these bytes are accepted and dropped.
    done = count;
    return 0;
  }
  OpenFile* f = FileOf(handle);
  if (!f) return kDosErrBadHandle;
  if (f->access == kDosAccessRead) return kDosErrAccessDenied;
  if (uint16_t e = Settle(*f)) return e;
  return f->backend->Write(f->open, buf, count, done);
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  position = 0;
  if (DeviceOf(handle) >= 0) return 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kDosErrBadHandle;
  if (origin > 2) return kDosErrInvalidFunction;
  if (uint16_t e = Settle(*f)) return e;
  return f->backend->Seek(f->open, origin, offset, position);
}

// A stat of the name as given, made while the path is resolved.
struct StatTry {
  struct stat st;
  bool hit = false;
};

bool TryStat(const std::string& linux_path, void* ctx) {
  auto* t = static_cast<StatTry*>(ctx);
  t->hit = stat(linux_path.c_str(), &t->st) == 0;
  return t->hit;
}

uint16_t DosGetAttributes(std::string_view path, uint8_t& attr, bool readOnly) {
  attr = 0;
  thread_local DosPath p;  // kept for its strings' storage
  StatTry tried;
  if (uint16_t e = DosResolvePathTrying(path, p, TryStat, &tried)) return e;
  if (p.is_root) return kDosErrFileNotFound;  // the root has no directory entry
  if (!p.exists) return kDosErrFileNotFound;
  return p.backend->Attributes(p, &tried, readOnly, attr);
}

uint16_t LinuxDrive::Attributes(const DosPath& p, void* triedStat, bool readOnly, uint8_t& attr) {
  StatTry& tried = *static_cast<StatTry*>(triedStat);
  struct stat& st = tried.st;
  if (!tried.hit && stat(p.linux_path.c_str(), &st) != 0)
    return FromErrno(errno, kDosErrFileNotFound);
  if (S_ISDIR(st.st_mode)) attr |= kDosAttrDirectory;
  else if (S_ISREG(st.st_mode)) attr |= kDosAttrArchive;
  else attr |= kDosAttrSystem;  // devices, pipes, sockets
  if (!p.name.empty() && p.name[0] == '.') attr |= kDosAttrHidden;
  if (readOnly && access(p.linux_path.c_str(), W_OK) != 0) attr |= kDosAttrReadOnly;
  return 0;
}

void DosCloseAllFiles() {
  for (int h = kDosFirstFileHandle; h < kDosHandleCount; ++h) {
    Drop(g_handles[h]);
    g_dev_copy[h] = -1;
  }
  // A file forced onto a standard handle goes; the handle is the device again.
  for (int h = 0; h < kDosFirstFileHandle; ++h) {
    Drop(g_handles[h]);
    g_device[h] = true;
  }
}

uint16_t DosDuplicateHandle(uint16_t handle, uint16_t& copy) {
  int dev = DeviceOf(handle);
  OpenFile* f = dev < 0 ? FileOf(handle) : nullptr;
  if (dev < 0 && !f) return kDosErrBadHandle;
  int h = FreeHandle();
  if (h < 0) return kDosErrTooManyOpen;
  if (dev >= 0) {
    g_dev_copy[h] = int8_t(dev);
  } else {
    int open = -1;
    StopReadAhead(*f);  // the copy shares the file's position
    if (uint16_t e = f->backend->Duplicate(f->open, open)) return e;
    g_handles[h] = OpenFile{f->backend, open, f->access};
  }
  copy = uint16_t(h);
  return 0;
}

uint16_t DosForceDuplicate(uint16_t handle, uint16_t target) {
  if (target >= kDosHandleCount) return kDosErrBadHandle;
  if (handle == target) return DeviceOf(handle) >= 0 || FileOf(handle) ? 0 : kDosErrBadHandle;
  int dev = DeviceOf(handle);
  OpenFile* f = dev < 0 ? FileOf(handle) : nullptr;
  if (dev < 0 && !f) return kDosErrBadHandle;
  int open = -1;
  if (f) {
    StopReadAhead(*f);  // the copy shares the file's position
    if (uint16_t e = f->backend->Duplicate(f->open, open)) return e;
  }
  // The target is closed first, as DOS does.
  Drop(g_handles[target]);
  if (f) g_handles[target] = OpenFile{f->backend, open, f->access};
  if (target < kDosFirstFileHandle) {
    // A standard handle given another standard device keeps being "the device".
    g_device[target] = dev >= 0;
  } else {
    g_dev_copy[target] = int8_t(dev);
  }
  return 0;
}

int DosHandleLinuxFd(uint16_t handle) {
  if (DeviceOf(handle) >= 0) return -1;
  OpenFile* f = FileOf(handle);
  // -1 too for a file with no Linux descriptor, which no child can be given. The
  // descriptor's position is the program's from here on.
  if (!f || !f->backend->OnLinux()) return -1;
  StopReadAhead(*f);
  return f->open;
}

int DosHandleDevice(uint16_t handle) { return DeviceOf(handle); }

int DosOpenFileCount() {
  int n = 0;
  for (int h = kDosFirstFileHandle; h < kDosHandleCount; ++h) n += g_handles[h].InUse();
  return n;
}

void DosPackFileTime(int64_t t, uint16_t& dosTime, uint16_t& dosDate) {
  PackTime(time_t(t), dosTime, dosDate);
}

DosSharing DosSharingOf(uint8_t access, uint8_t share) {
  Sharing s = SharingOf(access, share);
  return {s.clashing, s.taken};
}

LinuxDrive& TheLinuxDrive() {
  static LinuxDrive drive;
  return drive;
}

uint16_t LinuxDrive::Delete(const DosPath& p, bool own_only) {
  struct stat st;
  if (own_only) {
    if (lstat(p.linux_path.c_str(), &st) != 0) return kDosErrFileNotFound;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return kDosErrAccessDenied;
  } else if (stat(p.linux_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return kDosErrAccessDenied;
  }
  if (unlink(p.linux_path.c_str()) != 0)
    return errno == ENOENT ? kDosErrFileNotFound : kDosErrAccessDenied;
  return 0;
}

uint16_t LinuxDrive::Commit(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    // Pipes, character devices and the like keep no data to commit.
    if (errno == EINVAL || errno == EROFS) return 0;
    return kDosErrWriteFault;
  }
  return 0;
}

uint16_t LinuxDrive::Read(int fd, void* buf, uint16_t count, uint16_t& done) {
  auto* p = static_cast<uint8_t*>(buf);
  while (done < count) {
    ssize_t n = read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno, kDosErrReadFault);
    }
    if (n == 0) break;
    done = uint16_t(done + n);
  }
  return 0;
}

uint16_t LinuxDrive::Write(int fd, const void* buf, uint16_t count, uint16_t& done) {
  if (count == 0) {
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(fd, pos) != 0) return FromErrno(errno, kDosErrWriteFault);
    return 0;
  }
  auto* p = static_cast<const uint8_t*>(buf);
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count, not an error, as DOS reports it.
      if (errno == ENOSPC || errno == EDQUOT) break;
      return FromErrno(errno, kDosErrWriteFault);
    }
    done = uint16_t(done + n);
  }
  return 0;
}

uint16_t LinuxDrive::Seek(int fd, uint8_t origin, int32_t offset, uint32_t& position) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t r = lseek(fd, origin == 0 ? off_t(uint32_t(offset)) : off_t(offset), kWhence[origin]);
  if (r < 0) return kDosErrSeek;
  position = uint32_t(r);
  return 0;
}

uint16_t LinuxDrive::Duplicate(int fd, int& copy) {
  copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? FromErrno(errno, kDosErrTooManyOpen) : 0;
}

bool LinuxDrive::Release(int fd) {
  if (fd >= 0 && size_t(fd) < shut_.size()) shut_[size_t(fd)] = false;
  return close(fd) == 0 || errno != EIO;
}

void DosFilesInit() {
  DosCloseAllFiles();
  DosDrivesInit();
  DosRegisterFileFunctions();
}

}  // namespace machine

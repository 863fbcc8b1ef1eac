// The files of the RAM drives and their open descriptions.
#include "machine/dos/ram_drive.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "machine/dos/paths.h"

namespace machine {

namespace {

// A file grows no further than this: a write past it is cut short, as on a full disk.
constexpr size_t kRamFileMax = size_t(1) << 24;

struct RamFile {
  std::vector<uint8_t> data;
  // Seconds since 1970, as std::time counts them; creating, emptying, writing and resizing stamp
  // it, reading does not.
  int64_t mtime = 0;
};

// One open: the file (kept when it is deleted meanwhile, as Linux keeps an unlinked
// file's data), the position, the sharing markers held, and the handles that share it.
struct RamOpenDesc {
  std::shared_ptr<RamFile> file;
  int64_t position = 0;
  unsigned holds = 0;
  // Zero marks a free slot in g_opens, which RamOpen may hand out again.
  int refs = 0;
};

// Keyed by exact name; the map's order is the byte order that RamMatch and RamList depend on.
std::map<std::string, std::shared_ptr<RamFile>> g_files[kDosDriveCount];
// An open number is an index here, so slots are reused but not erased: erasing one would renumber
// the opens behind it.
std::vector<RamOpenDesc> g_opens;

bool Valid(int drive) { return drive >= 0 && drive < kDosDriveCount; }

// Null for a number out of range or a released slot. The pointer holds only until RamOpen grows
// the vector.
RamOpenDesc* Desc(int open) {
  if (open < 0 || size_t(open) >= g_opens.size() || g_opens[size_t(open)].refs == 0) return nullptr;
  return &g_opens[size_t(open)];
}

void Touch(RamFile& f) { f.mtime = int64_t(std::time(nullptr)); }

}  // namespace

void DosRamPut(int drive, std::string_view name, const void* data, size_t size) {
  if (!Valid(drive)) return;
  // A known name keeps its RamFile object, so handles already open on it see the new bytes at
  // their old positions.
  std::shared_ptr<RamFile>& f = g_files[drive][std::string(name)];
  if (!f) f = std::make_shared<RamFile>();
  const auto* p = static_cast<const uint8_t*>(data);
  f->data.assign(p, p + size);
  Touch(*f);
}

bool DosRamGet(int drive, std::string_view name, const uint8_t*& data, size_t& size) {
  if (!Valid(drive)) return false;
  auto it = g_files[drive].find(std::string(name));
  if (it == g_files[drive].end()) return false;
  data = it->second->data.data();
  size = it->second->data.size();
  return true;
}

void DosRamRemove(int drive, std::string_view name) {
  if (Valid(drive)) g_files[drive].erase(std::string(name));
}

namespace dos_internal {

bool RamMatch(int drive, std::string_view name, std::string& found) {
  if (!Valid(drive)) return false;
  const auto& files = g_files[drive];
  if (files.count(std::string(name))) {
    found.assign(name);
    return true;
  }
  for (const auto& [n, f] : files) {  // in byte order: the first match is the one
    if (DosSameName(n, name)) {
      found = n;
      return true;
    }
  }
  return false;
}

uint16_t RamOpen(int drive, const std::string& name, unsigned holds, unsigned clashes, bool create,
                 bool exclusive, int& open) {
  if (!Valid(drive)) return kDosErrPathNotFound;
  auto& files = g_files[drive];
  auto it = files.find(name);
  if (it == files.end()) {
    if (!create) return kDosErrFileNotFound;
    it = files.emplace(name, std::make_shared<RamFile>()).first;
    Touch(*it->second);
  } else if (exclusive) {
    return kDosErrFileExists;
  }
  const std::shared_ptr<RamFile>& file = it->second;
  // Files are compared by object, not by name: a file deleted and created anew does not clash with
  // handles still on the old one. Released slots keep stale markers, hence the test of refs.
  for (const RamOpenDesc& d : g_opens)
    if (d.refs > 0 && d.file == file && (d.holds & clashes)) return kDosErrSharingViolation;
  // Emptied only after the sharing check, so a refused open leaves the contents alone.
  if (create) {
    file->data.clear();
    Touch(*file);
  }
  // The lowest free slot is taken: with refs of 1, 0, 2 the new open is number 1.
  size_t slot = 0;
  while (slot < g_opens.size() && g_opens[slot].refs > 0) ++slot;
  if (slot == g_opens.size()) g_opens.emplace_back();
  g_opens[slot] = RamOpenDesc{file, 0, holds, 1};
  open = int(slot);
  return 0;
}

void RamRetain(int open) {
  if (RamOpenDesc* d = Desc(open)) ++d->refs;
}

void RamRelease(int open) {
  RamOpenDesc* d = Desc(open);
  // The last handle gives up the file; if its name was deleted meanwhile, the bytes are freed
  // here.
  if (d && --d->refs == 0) d->file.reset();
}

int RamOpenCount() {
  int n = 0;
  // Counts handles, not descriptions: an open and its duplicate make two.
  for (const RamOpenDesc& d : g_opens) n += d.refs;
  return n;
}

uint16_t RamRead(int open, void* buf, uint16_t count, uint16_t& done) {
  done = 0;
  RamOpenDesc* d = Desc(open);
  if (!d) return kDosErrBadHandle;
  const std::vector<uint8_t>& data = d->file->data;
  // At or past the end a read succeeds with done 0. With 10 bytes and position 8, a request for 5
  // gives 2 and leaves the position at 10.
  if (d->position < int64_t(data.size())) {
    size_t n = std::min<size_t>(count, data.size() - size_t(d->position));
    std::copy_n(data.data() + d->position, n, static_cast<uint8_t*>(buf));
    d->position += int64_t(n);
    done = uint16_t(n);
  }
  return 0;
}

uint16_t RamWrite(int open, const void* buf, uint16_t count, uint16_t& done) {
  done = 0;
  RamOpenDesc* d = Desc(open);
  if (!d) return kDosErrBadHandle;
  std::vector<uint8_t>& data = d->file->data;
  const int64_t max = int64_t(kRamFileMax);
  if (count == 0) {
    if (d->position > max) return kDosErrWriteFault;
    // Cuts or extends to the position: 100 on a 40-byte file adds 60 zero bytes.
    data.resize(size_t(d->position));
    Touch(*d->file);
    return 0;
  }
  // Ten bytes below the limit, a write of 100 stores 10 and still returns 0; only done tells the
  // caller.
  size_t room = d->position < max ? size_t(max - d->position) : 0;
  size_t n = std::min<size_t>(count, room);
  if (n == 0) return 0;  // full
  size_t at = size_t(d->position);
  // A seek past the end leaves a gap that reads as zeros: 5 bytes written at 20 into a 10-byte
  // file make it 25 long.
  if (data.size() < at + n) data.resize(at + n);
  std::copy_n(static_cast<const uint8_t*>(buf), n, data.data() + at);
  d->position += int64_t(n);
  done = uint16_t(n);
  Touch(*d->file);
  return 0;
}

uint16_t RamSeek(int open, uint8_t origin, int32_t offset, uint32_t& position) {
  position = 0;
  RamOpenDesc* d = Desc(open);
  if (!d) return kDosErrBadHandle;
  if (origin > 2) return kDosErrInvalidFunction;
  int64_t base = origin == 1 ? d->position : origin == 2 ? int64_t(d->file->data.size()) : 0;
  // From the start the offset is unsigned, so FFFFFFFFh means 4294967295; from the position or the
  // end it is signed, so -30 at position 100 gives 70.
  int64_t to = origin == 0 ? int64_t(uint32_t(offset)) : base + offset;
  // A refused seek leaves the old position in force.
  if (to < 0) return kDosErrSeek;
  d->position = to;
  position = uint32_t(to);  // as DOS reports it, in 32 bits
  return 0;
}

uint8_t RamAttributes(std::string_view name) {
  return uint8_t(kDosAttrArchive | (!name.empty() && name[0] == '.' ? kDosAttrHidden : 0));
}

std::vector<RamEntry> RamList(int drive) {
  std::vector<RamEntry> out;
  if (!Valid(drive)) return out;
  for (const auto& [n, f] : g_files[drive])
    out.push_back(RamEntry{n, uint32_t(f->data.size()), f->mtime});
  return out;
}

bool RamDelete(int drive, const std::string& name) {
  // Only the name goes: open descriptions share ownership of the file and go on reading and
  // writing it.
  return Valid(drive) && g_files[drive].erase(name) > 0;
}

void RamClear(int drive) {
  if (Valid(drive)) g_files[drive].clear();
}

}  // namespace dos_internal

}  // namespace machine

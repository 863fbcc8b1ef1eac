// A drive held in memory instead of a Linux directory, as PC emulators offer one: files in
// its root only, kept by this process, shared between its handles by the same rules as on
// a Linux drive. For fuzz targets and tests, where the round trips of a few small files
// through the kernel cost more than the code under test; no setting maps one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/drive_backend.h"
#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "machine/dos/paths.h"

class RamDrive final : public machine::DriveBackend {
 public:
  // A host's files beside the door, by their exact names: put creates or replaces a file's
  // bytes, get shows them (false when there is no such file; the bytes last until the file
  // next changes), remove deletes.
  void Put(std::string_view name, const void* data, size_t size) {
    std::shared_ptr<File>& f = files_[std::string(name)];
    if (!f) f = std::make_shared<File>();
    const auto* p = static_cast<const uint8_t*>(data);
    f->data.assign(p, p + size);
    Touch(*f);
  }
  bool Get(std::string_view name, const uint8_t*& data, size_t& size) const {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return false;
    data = it->second->data.data();
    size = it->second->data.size();
    return true;
  }
  void Remove(std::string_view name) { files_.erase(std::string(name)); }
  // Forgets every file (its open handles keep theirs to the end).
  void Unmapped() override { files_.clear(); }

  bool Match(std::string_view name, std::string& found) override {
    if (files_.count(std::string(name))) {
      found.assign(name);
      return true;
    }
    for (const auto& [n, f] : files_) {  // in byte order: the first match is the one
      if (machine::DosSameName(n, name)) {
        found = n;
        return true;
      }
    }
    return false;
  }

  uint16_t Open(const machine::DosPath& p, uint8_t access, uint8_t share, bool create,
                bool exclusive, void*, int& open) override {
    using namespace machine;
    // The same markers as on a Linux drive, held in memory by this process alone.
    DosSharing s = DosSharingOf(access, share);
    auto it = files_.find(p.name);
    if (it == files_.end()) {
      if (!create) return kDosErrFileNotFound;
      it = files_.emplace(p.name, std::make_shared<File>()).first;
      Touch(*it->second);
    } else if (exclusive) {
      return kDosErrFileExists;
    }
    const std::shared_ptr<File>& file = it->second;
    for (const Desc& d : opens_)
      if (d.refs > 0 && d.file == file && (d.holds & s.clashing)) return kDosErrSharingViolation;
    if (create) {
      file->data.clear();
      Touch(*file);
    }
    size_t slot = 0;
    while (slot < opens_.size() && opens_[slot].refs > 0) ++slot;
    if (slot == opens_.size()) opens_.emplace_back();
    opens_[slot] = Desc{file, 0, s.taken, 1};
    open = int(slot);
    return 0;
  }
  uint16_t Duplicate(int open, int& copy) override {
    if (Desc* d = DescOf(open)) ++d->refs;
    copy = open;
    return 0;
  }
  bool Release(int open) override {
    Desc* d = DescOf(open);
    if (d && --d->refs == 0) d->file.reset();
    return true;
  }
  uint16_t Read(int open, void* buf, uint16_t count, uint16_t& done) override {
    Desc* d = DescOf(open);
    if (!d) return machine::kDosErrBadHandle;
    const std::vector<uint8_t>& data = d->file->data;
    if (d->position < int64_t(data.size())) {
      size_t n = std::min<size_t>(count, data.size() - size_t(d->position));
      std::copy_n(data.data() + d->position, n, static_cast<uint8_t*>(buf));
      d->position += int64_t(n);
      done = uint16_t(n);
    }
    return 0;
  }
  uint16_t Write(int open, const void* buf, uint16_t count, uint16_t& done) override {
    Desc* d = DescOf(open);
    if (!d) return machine::kDosErrBadHandle;
    std::vector<uint8_t>& data = d->file->data;
    const int64_t max = int64_t(kFileMax);
    if (count == 0) {
      if (d->position > max) return machine::kDosErrWriteFault;
      data.resize(size_t(d->position));
      Touch(*d->file);
      return 0;
    }
    size_t room = d->position < max ? size_t(max - d->position) : 0;
    size_t n = std::min<size_t>(count, room);
    if (n == 0) return 0;  // full
    size_t at = size_t(d->position);
    if (data.size() < at + n) data.resize(at + n);
    std::copy_n(static_cast<const uint8_t*>(buf), n, data.data() + at);
    d->position += int64_t(n);
    done = uint16_t(n);
    Touch(*d->file);
    return 0;
  }
  uint16_t Seek(int open, uint8_t origin, int32_t offset, uint32_t& position) override {
    Desc* d = DescOf(open);
    if (!d) return machine::kDosErrBadHandle;
    int64_t base = origin == 1 ? d->position : origin == 2 ? int64_t(d->file->data.size()) : 0;
    int64_t to = origin == 0 ? int64_t(uint32_t(offset)) : base + offset;
    if (to < 0) return machine::kDosErrSeek;
    d->position = to;
    position = uint32_t(to);  // as DOS reports it, in 32 bits
    return 0;
  }
  uint16_t Commit(int) override { return 0; }  // memory is where it stays

  uint16_t Delete(const machine::DosPath& p, bool) override {
    return files_.erase(p.name) > 0 ? 0 : machine::kDosErrFileNotFound;
  }
  uint16_t Attributes(const machine::DosPath& p, void*, bool, uint8_t& attr) override {
    attr = AttributesOf(p.name);
    return 0;
  }
  uint16_t Find(const machine::DosPath&, int, const std::string& pattern, uint8_t attr,
                std::vector<machine::DosFindData>& hits) override {
    for (const auto& [name, f] : files_) {
      if (!machine::DosWildcardMatch(pattern, name)) continue;
      machine::DosFindData hit;
      hit.attr = AttributesOf(name);
      if ((hit.attr & machine::kDosAttrHidden) & ~attr) continue;
      hit.size = uint32_t(f->data.size());
      machine::DosPackFileTime(f->mtime, hit.time, hit.date);
      hit.name = name;
      hits.push_back(hit);
    }
    return 0;
  }

 private:
  // A file grows no further than this: a write past it is cut short, as on a full disk.
  static constexpr size_t kFileMax = size_t(1) << 24;
  struct File {
    std::vector<uint8_t> data;
    int64_t mtime = 0;
  };
  // One open: the file (kept when it is deleted meanwhile, as Linux keeps an unlinked
  // file's data), the position, the sharing markers held, and the handles that share it.
  struct Desc {
    std::shared_ptr<File> file;
    int64_t position = 0;
    unsigned holds = 0;
    int refs = 0;
  };

  // Archive, and hidden for a name that starts with a dot, as on a Linux drive.
  static uint8_t AttributesOf(std::string_view name) {
    return uint8_t(machine::kDosAttrArchive |
                   (!name.empty() && name[0] == '.' ? machine::kDosAttrHidden : 0));
  }
  static void Touch(File& f) { f.mtime = int64_t(std::time(nullptr)); }
  Desc* DescOf(int open) {
    if (open < 0 || size_t(open) >= opens_.size() || opens_[size_t(open)].refs == 0) return nullptr;
    return &opens_[size_t(open)];
  }

  std::map<std::string, std::shared_ptr<File>> files_;
  std::vector<Desc> opens_;
};

// Maps drive (0 = A:) to an empty RAM drive in place of what it was; DosDrivesInit maps
// the drives from the settings again.
inline RamDrive& MapRamDrive(int drive) {
  static RamDrive drives[machine::kDosDriveCount];
  RamDrive& d = drives[drive];
  machine::DosMapDrive(drive, &d);
  d.Unmapped();
  return d;
}

// A drive that is a Linux directory: its files are the directory's, opened with the
// sharing markers every process on the machine honours.
#pragma once

#include <vector>

#include "machine/dos/drive_backend.h"

namespace machine {

class LinuxDrive final : public DriveBackend {
 public:
  bool OnLinux() const override { return true; }
  // The open's id is its Linux descriptor.
  uint16_t Open(const DosPath& p, uint8_t access, uint8_t share, bool create, bool exclusive,
                void* tried, int& open) override;
  bool WritersShutOut(int open) const override;
  uint16_t Duplicate(int open, int& copy) override;
  bool Release(int open) override;
  uint16_t Read(int open, void* buf, uint16_t count, uint16_t& done) override;
  uint16_t Write(int open, const void* buf, uint16_t count, uint16_t& done) override;
  uint16_t Seek(int open, uint8_t origin, int32_t offset, uint32_t& position) override;
  uint16_t Commit(int open) override;
  uint16_t Delete(const DosPath& p, bool own_only) override;
  uint16_t Attributes(const DosPath& p, void* tried, bool readOnly, uint8_t& attr) override;
  uint16_t Find(const DosPath& p, int drive, const std::string& pattern, uint8_t attr,
                std::vector<DosFindData>& hits) override;

 private:
  std::vector<bool> shut_;  // by descriptor: WritersShutOut
};

// The one Linux directory backend every drive the settings map shares.
LinuxDrive& TheLinuxDrive();

}  // namespace machine

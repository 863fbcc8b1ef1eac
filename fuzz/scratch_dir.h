// A scratch directory for a fuzz target's files, made once: on a tmpfs (/dev/shm) where
// there is one, so that runs that write files (and commit them to disk) cost no disk I/O.
// Each is removed when the fuzzer exits.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::string MakeFuzzScratchDir(const char* name) {
  static std::vector<std::string> made;
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/vantor-" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  if (made.empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& dir : made) std::filesystem::remove_all(dir, ec);
    });
  }
  made.push_back(tmpl);
  return tmpl;
}

// A file rewritten in place through a descriptor kept from one call to the next (its
// bytes, then its length) rather than created again: cheaper than a stream for the few
// hundred bytes a run writes. It holds no locks, so it is nothing to the door's sharing.
inline bool RewriteFuzzFile(int& fd, const std::string& path, const void* data, size_t n) {
  if (fd < 0) fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd, p + done, n - done, off_t(done));
    if (w <= 0) return false;
    done += size_t(w);
  }
  return ftruncate(fd, off_t(n)) == 0;
}

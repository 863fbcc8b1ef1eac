// A scratch directory for a fuzz target's files, made once: on a tmpfs (/dev/shm) where
// there is one, so that runs that write files (and commit them to disk) cost no disk I/O.
// Each is removed when the fuzzer exits.
#pragma once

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

// Whole-file helpers without stream buffers.
inline bool PutFuzzFile(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

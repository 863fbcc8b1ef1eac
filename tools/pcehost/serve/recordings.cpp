// Listing and reading the recordings folder.
#include "recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace pcehost {

bool IsRecordingName(const std::string& name) {
  const std::string ext = ".cast";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  for (size_t i = 0; i < name.size() - ext.size(); ++i) {
    char c = name[i];
    bool ok = i < dash ? std::isdigit(uint8_t(c)) != 0
                       : std::isalnum(uint8_t(c)) != 0 || c == '-' || c == ':' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string Recordings::ListJson() const {
  struct Entry {
    std::string name;
    long long mtime, size;
  };
  std::vector<Entry> found;
  if (DIR* d = dir_.empty() ? nullptr : opendir(dir_.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st {};
      std::string name = e->d_name;
      if (!IsRecordingName(name) ||
          fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
      found.push_back({name, (long long)st.st_mtime, (long long)st.st_size});
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
  });
  std::string j = "[";
  for (size_t i = 0; i < found.size() && i < 200; ++i) {
    const Entry& e = found[i];
    size_t dash = e.name.find('-');
    // Names are checked above: nothing in them needs escaping.
    j += (i ? "," : "");
    j += "{\"name\":\"" + e.name + "\",\"node\":" + e.name.substr(0, dash) + ",\"start\":\"" +
         e.name.substr(dash + 1, e.name.size() - dash - 6) +
         "\",\"size\":" + std::to_string(e.size) + "}";
  }
  return j + "]";
}

bool Recordings::Read(const std::string& name, std::string& body) const {
  if (dir_.empty() || !IsRecordingName(name)) return false;
  int fd = open((dir_ + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024 * 1024) {
    close(fd);
    return false;
  }
  body.clear();
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) body.append(buf, size_t(n));
  close(fd);
  return n == 0;
}

}  // namespace pcehost

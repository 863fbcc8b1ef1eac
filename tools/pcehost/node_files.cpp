// Reading the node files of a host directory.
#include "node_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace pcehost {
namespace {

constexpr long kDefaultLease = 60;
constexpr size_t kMaxFile = 4096;

// One flat JSON object of strings, numbers and nulls (what a door writes); anything
// else ends the reading with what was read so far.
std::map<std::string, std::string> ParseFlat(const std::string& t) {
  std::map<std::string, std::string> f;
  size_t i = 0;
  auto ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  };
  auto str = [&](std::string& out) {
    if (i >= t.size() || t[i] != '"') return false;
    for (++i; i < t.size() && t[i] != '"'; ++i) {
      char c = t[i];
      if (c == '\\' && i + 1 < t.size()) c = t[++i];
      // Another machine's text reaches this terminal: no controls.
      if (uint8_t(c) >= 32 && c != 127) out += c;
    }
    return i++ < t.size();
  };
  ws();
  if (i >= t.size() || t[i++] != '{') return f;
  while (true) {
    ws();
    std::string key, value;
    if (!str(key)) break;
    ws();
    if (i >= t.size() || t[i++] != ':') break;
    ws();
    if (i < t.size() && t[i] == '"') {
      if (!str(value)) break;
    } else {
      while (i < t.size() && (std::isalnum(uint8_t(t[i])) || t[i] == '-')) value += t[i++];
      if (value == "null") value.clear();
    }
    f[key] = value;
    ws();
    if (i < t.size() && t[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return f;
}

// A small regular file of .vantor as flat fields, and whether it has outlived its lease.
bool ReadFlatFile(const std::string& path, std::map<std::string, std::string>& fields,
                  bool& stale) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > long(kMaxFile))
    return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  fields = ParseFlat(text.str());
  if (fields.empty()) return false;
  long lease = std::atol(fields["lease"].c_str());
  if (lease <= 0) lease = kDefaultLease;
  // The file's time is the file system's, not the writer's clock (which may be set).
  stale = std::time(nullptr) - st.st_mtime > lease;
  return true;
}

// The machine's name as it may go into a file name.
std::string FileSafe(const std::string& name) {
  std::string r;
  for (char c : name) r += std::isalnum(uint8_t(c)) || c == '-' || c == '.' ? c : '_';
  return r.empty() || r[0] == '.' ? "_" + r : r;
}

// An address a page may link to: http or https, nothing that could leave an attribute.
bool LinkableUrl(const std::string& u) {
  if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) return false;
  if (u.size() > 512) return false;
  for (char c : u)
    if (uint8_t(c) <= 32 || uint8_t(c) >= 127 || std::strchr("\"'<>\\`", c)) return false;
  return true;
}

std::string JsonText(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

}  // namespace

std::string ThisMachine() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::vector<NodeFileInfo> ReadNodeFiles(const std::string& dir) {
  std::vector<std::pair<int, NodeFileInfo>> found;
  std::string folder = dir + "/.vantor";
  DIR* d = opendir(folder.c_str());
  if (!d) return {};
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    int n = -1;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), "node%d.%7s", &n, tail) != 2 || std::string(tail) != "json" ||
        n < 0 || n > 255 || name != "node" + std::to_string(n) + ".json")
      continue;
    NodeFileInfo info;
    if (!ReadFlatFile(folder + "/" + name, info.fields, info.stale)) continue;
    found.emplace_back(n, std::move(info));
  }
  closedir(d);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NodeFileInfo> r;
  for (auto& [n, info] : found) r.push_back(std::move(info));
  return r;
}

}  // namespace pcehost

namespace pcehost {

std::map<std::string, std::string> ReadServeFiles(const std::string& dir) {
  std::map<std::string, std::string> r;
  std::string folder = dir + "/.vantor";
  DIR* d = opendir(folder.c_str());
  if (!d) return r;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("serve-", 0) != 0 || name.size() < 11 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    std::map<std::string, std::string> f;
    bool stale = false;
    if (!ReadFlatFile(folder + "/" + name, f, stale) || stale) continue;
    // One machine's file names that machine: another's name in it is not taken.
    if (f["machine"].empty() || name != "serve-" + FileSafe(f["machine"]) + ".json") continue;
    if (LinkableUrl(f["url"])) r[f["machine"]] = f["url"];
  }
  closedir(d);
  return r;
}

namespace {
std::string ServeFilePath(const std::string& dir) {
  return dir + "/.vantor/serve-" + FileSafe(ThisMachine()) + ".json";
}
}  // namespace

bool WriteServeFile(const std::string& dir, const std::string& url) {
  std::string path = ServeFilePath(dir), tmp = path + "." + std::to_string(getpid());
  std::string text = "{\"machine\": " + JsonText(ThisMachine()) + ", \"url\": " + JsonText(url) +
                     ", \"lease\": " + std::to_string(kServeFileLease) + "}\n";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  // Renamed into place, so a reader on another machine never sees half of it.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void RemoveServeFile(const std::string& dir) { unlink(ServeFilePath(dir).c_str()); }

}  // namespace pcehost

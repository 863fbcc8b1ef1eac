// Reading the node files of a host directory.
#include "node_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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
    std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > long(kMaxFile))
      continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    NodeFileInfo info;
    info.fields = ParseFlat(text.str());
    if (info.fields.empty()) continue;
    long lease = std::atol(info.fields["lease"].c_str());
    if (lease <= 0) lease = kDefaultLease;
    // The file's time is the file system's, not the door's clock (which may be set).
    info.stale = std::time(nullptr) - st.st_mtime > lease;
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

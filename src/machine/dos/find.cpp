// Directory search (find first / find next) of the emulated DOS.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "machine/dos/paths.h"
#include "machine/dos/linux_drive.h"

namespace machine {

namespace {

struct Search {
  std::vector<DosFindData> hits;
  size_t next = 0;
};

// Searches live until they run out or are closed; DOS programs often abandon a search,
// so the oldest are dropped past a bound.
constexpr size_t kMaxSearches = 64;
std::map<uint32_t, Search> g_searches;
uint32_t g_next_id = 1;

bool Entry(const std::string& dir, const std::string& name, uint8_t want, DosFindData& d) {
  std::string full = dir.back() == '/' ? dir + name : dir + "/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return false;
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kDosAttrDirectory;
  else if (S_ISREG(st.st_mode)) attr |= kDosAttrArchive;
  else attr |= kDosAttrSystem;
  if (name[0] == '.' && name != "." && name != "..") attr |= kDosAttrHidden;
  if (access(full.c_str(), W_OK) != 0) attr |= kDosAttrReadOnly;
  // Hidden, system and directory entries only when asked for.
  if ((attr & (kDosAttrHidden | kDosAttrSystem | kDosAttrDirectory)) & ~want) return false;
  d.attr = attr;
  d.size = S_ISREG(st.st_mode) ? uint32_t(st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFF : st.st_size) : 0;
  DosPackFileTime(st.st_mtime, d.time, d.date);
  d.name = name;
  return true;
}

// The search's first hit, and the search kept for the next ones.
uint16_t Begin(Search s, DosFindData& out) {
  if (s.hits.empty()) return kDosErrNoMoreFiles;
  if (g_searches.size() >= kMaxSearches) g_searches.erase(g_searches.begin());
  uint32_t id = g_next_id++;
  if (g_next_id == 0) g_next_id = 1;
  out = s.hits[0];
  out.search_id = id;
  s.next = 1;
  g_searches[id] = std::move(s);
  return 0;
}

}  // namespace

uint16_t DosFindFirst(std::string_view pattern, uint8_t attr, DosFindData& out) {
  out = DosFindData();
  DosPath p;
  if (uint16_t e = DosResolvePattern(pattern, p)) return e;
  if (attr == kDosAttrVolume) return kDosErrNoMoreFiles;
  std::string pat = p.name.empty() ? std::string("*.*") : p.name;
  // The drive the pattern names, or the current one.
  int drive = DosCurrentDrive();
  if (pattern.size() >= 2 && pattern[1] == ':') drive = (pattern[0] & ~0x20) - 'A';
  Search s;
  if (uint16_t e = p.backend->Find(p, drive, pat, attr, s.hits)) return e;
  return Begin(std::move(s), out);
}

uint16_t LinuxDrive::Find(const DosPath& p, int drive, const std::string& pattern, uint8_t attr,
                          std::vector<DosFindData>& hits) {
  DIR* d = opendir(p.dir.c_str());
  if (!d) return kDosErrPathNotFound;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  bool atRoot = p.dir == DosDriveRoot(drive) || p.dir == "/";
  for (const std::string& n : names) {
    if ((n == "." || n == "..") && atRoot) continue;  // a DOS root has neither
    if (!DosWildcardMatch(pattern, n)) continue;
    DosFindData hit;
    if (Entry(p.dir, n, attr, hit)) hits.push_back(hit);
  }
  return 0;
}

uint16_t DosFindNext(DosFindData& io) {
  auto it = g_searches.find(io.search_id);
  if (it == g_searches.end()) return kDosErrNoMoreFiles;
  Search& s = it->second;
  if (s.next >= s.hits.size()) {
    g_searches.erase(it);
    return kDosErrNoMoreFiles;
  }
  uint32_t id = io.search_id;
  io = s.hits[s.next++];
  io.search_id = id;
  return 0;
}

void DosFindClose(DosFindData& io) {
  g_searches.erase(io.search_id);
  io.search_id = 0;
}

}  // namespace machine

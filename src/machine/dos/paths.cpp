// Drive table and DOS-to-Linux path resolution.
#include "machine/dos/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "machine/dos/int21.h"
#include "machine/machine.h"
#include "machine/settings.h"

namespace machine {

namespace {

struct Drive {
  std::string root;                  // Linux directory, no trailing "/" except for "/"
  std::vector<std::string> cwd;      // current directory, components as found on disk
};

Drive g_drives[kDosDriveCount];
int g_current = 2;  // C:
bool g_ready = false;
const std::string kEmpty;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string Normalise(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A component DOS could not name: control characters and the characters reserved in
// DOS file names.
bool BadComponent(std::string_view c, bool allowWild) {
  for (unsigned char ch : c) {
    if (ch < 32) return true;
    switch (ch) {
      case ':': case '<': case '>': case '|': case '"':
        return true;
      case '*': case '?':
        if (!allowWild) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

void EnsureReady() {
  if (!g_ready) DosDrivesInit();
}

// Splits a DOS path into its drive and the components of the absolute path below the
// drive's root, applying "." and ".." (which stops at the root: a path cannot leave its
// drive). Returns false for an unmapped drive.
bool Split(std::string_view p, int& drive, std::vector<std::string>& comps) {
  EnsureReady();
  drive = g_current;
  if (p.size() >= 2 && p[1] == ':') {
    char d = p[0];
    if (d >= 'a' && d <= 'z') d = char(d - 32);
    if (d < 'A' || d > 'Z') return false;
    drive = d - 'A';
    p.remove_prefix(2);
  }
  if (!DosDriveMapped(drive)) return false;
  comps.clear();
  if (p.empty() || (p[0] != '\\' && p[0] != '/')) comps = g_drives[drive].cwd;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && p[j] != '\\' && p[j] != '/') ++j;
    std::string_view c = p.substr(i, j - i);
    if (c.empty() || c == ".") {
      // nothing
    } else if (c == "..") {
      if (!comps.empty()) comps.pop_back();
    } else {
      comps.emplace_back(c);
    }
    i = j + 1;
  }
  return true;
}

uint16_t Resolve(std::string_view dosPath, DosPath& out, bool pattern) {
  out = DosPath();
  int drive;
  std::vector<std::string> comps;
  if (!Split(dosPath, drive, comps)) return kDosErrPathNotFound;
  std::string cur = g_drives[drive].root;
  if (comps.empty()) {
    out.linux_path = cur;
    out.dir = cur;
    out.exists = true;
    out.is_root = true;
    return 0;
  }
  for (size_t k = 0; k + 1 < comps.size(); ++k) {
    if (BadComponent(comps[k], false)) return kDosErrPathNotFound;
    std::string found;
    if (!DosMatchEntry(cur, comps[k], found)) return kDosErrPathNotFound;
    std::string next = Join(cur, found);
    if (!IsDir(next)) return kDosErrPathNotFound;
    cur = next;
  }
  const std::string& last = comps.back();
  out.dir = cur;
  if (BadComponent(last, pattern)) return pattern ? kDosErrPathNotFound : kDosErrFileNotFound;
  if (pattern) {
    out.name = last;
    out.linux_path = Join(cur, last);
    return 0;
  }
  std::string found;
  if (DosMatchEntry(cur, last, found)) {
    out.name = found;
    out.exists = true;
  } else {
    out.name = last;
  }
  out.linux_path = Join(cur, out.name);
  return 0;
}

bool MatchPart(std::string_view pat, std::string_view name) {
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    char pc = pat[i];
    if (pc == '*') return true;
    if (pc == '?') continue;  // one character, or none at the end of the name
    if (i >= name.size() || Lower(pc) != Lower(name[i])) return false;
  }
  return i >= name.size();
}

void SyncLinuxCwd() {
  const Drive& d = g_drives[g_current];
  std::string p = d.root;
  for (const std::string& c : d.cwd) p = Join(p, c);
  if (chdir(p.c_str()) != 0) {
    // The directory went away under us; DOS keeps its idea of the current directory.
  }
}

}  // namespace

void DosDrivesReset() {
  for (Drive& d : g_drives) d = Drive();
  g_current = 2;
  g_ready = false;
}

void DosDrivesInit() {
  DosDrivesReset();
  g_ready = true;
  g_drives[2].root.assign(1, '/');
  for (int i = 0; i < kDosDriveCount; ++i) {
    std::string var = std::string("VANTOR_DRIVE_") + char('A' + i);
    std::string v = GetSetting(var);
    if (v.empty()) continue;
    std::string root = Normalise(v);
    if (root[0] != '/') {
      char buf[4096];
      if (getcwd(buf, sizeof buf)) root = Normalise(Join(buf, root));
    }
    if (!IsDir(root)) continue;  // refused already by the settings (it went since)
    g_drives[i].root = root;
  }
  if (!DosDriveMapped(2)) g_drives[2].root.assign(1, '/');
  // C:'s current directory is where the program was started, when C: reaches it.
  char buf[4096];
  if (getcwd(buf, sizeof buf)) {
    std::string cwd = buf;
    const std::string& root = g_drives[2].root;
    std::string rest;
    if (root == "/") {
      rest = cwd;
    } else if (cwd == root) {
      rest.clear();
    } else if (cwd.compare(0, root.size(), root) == 0 && cwd.size() > root.size() &&
               cwd[root.size()] == '/') {
      rest = cwd.substr(root.size());
    } else {
      return;
    }
    size_t i = 0;
    while (i < rest.size()) {
      size_t j = rest.find('/', i);
      if (j == std::string::npos) j = rest.size();
      if (j > i) g_drives[2].cwd.push_back(rest.substr(i, j - i));
      i = j + 1;
    }
  }
}

bool DosDriveMapped(int drive) {
  EnsureReady();
  return drive >= 0 && drive < kDosDriveCount && !g_drives[drive].root.empty();
}

const std::string& DosDriveRoot(int drive) {
  if (!DosDriveMapped(drive)) return kEmpty;
  return g_drives[drive].root;
}

int DosCurrentDrive() {
  EnsureReady();
  return g_current;
}

void DosSelectDrive(int drive) {
  if (!DosDriveMapped(drive)) return;
  g_current = drive;
  SyncLinuxCwd();
}

uint16_t DosGetCurrentDir(int drive, std::string& dir) {
  dir.clear();
  if (!DosDriveMapped(drive)) return kDosErrBadDrive;
  for (const std::string& c : g_drives[drive].cwd) {
    if (!dir.empty()) dir += '\\';
    dir += c;
  }
  return 0;
}

uint16_t DosChangeDir(std::string_view dosPath) {
  if (dosPath.empty()) return kDosErrPathNotFound;
  int drive;
  std::vector<std::string> comps;
  if (!Split(dosPath, drive, comps)) return kDosErrPathNotFound;
  std::string cur = g_drives[drive].root;
  std::vector<std::string> found_comps;
  for (const std::string& c : comps) {
    std::string found;
    if (BadComponent(c, false) || !DosMatchEntry(cur, c, found)) return kDosErrPathNotFound;
    cur = Join(cur, found);
    if (!IsDir(cur)) return kDosErrPathNotFound;
    found_comps.push_back(found);
  }
  g_drives[drive].cwd = found_comps;
  if (drive == g_current) SyncLinuxCwd();
  return 0;
}

uint16_t DosResolvePath(std::string_view dosPath, DosPath& out) {
  return Resolve(dosPath, out, false);
}

uint16_t DosResolvePattern(std::string_view dosPath, DosPath& out) {
  return Resolve(dosPath, out, true);
}

bool DosMatchEntry(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (lstat(Join(dir, name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (struct dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (EqualNoCase(n, name) && (!any || n < found)) {
      found = std::string(n);
      any = true;
    }
  }
  closedir(d);
  return any;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" takes every name, also one without an extension; otherwise base and extension
  // are matched apart, so "*" alone takes only names without an extension.
  if (pattern == "*.*") return true;
  auto split = [](std::string_view s, std::string_view& base, std::string_view& ext) {
    size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
      base = s;
      ext = {};
    } else {
      base = s.substr(0, dot);
      ext = s.substr(dot + 1);
    }
  };
  std::string_view pb, pe, nb, ne;
  split(pattern, pb, pe);
  split(name, nb, ne);
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

bool DosNameOfLinuxPath(const std::string& linux_path, std::string& dos) {
  std::string path = linux_path;
  if (path.empty()) return false;
  if (path[0] != '/') {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return false;
    path = Join(buf, path);
  }
  int best = -1;
  size_t best_len = 0;
  for (int d = 0; d < kDosDriveCount; ++d) {
    if (!DosDriveMapped(d)) continue;
    const std::string& root = g_drives[d].root;
    bool holds = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                 (path.size() == root.size() || path[root.size()] == '/'));
    if (holds && (best < 0 || root.size() > best_len)) {
      best = d;
      best_len = root.size();
    }
  }
  if (best < 0) return false;
  std::string rest = g_drives[best].root == "/" ? path.substr(1) : path.substr(best_len);
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  dos = std::string(1, char('A' + best)) + ":\\";
  for (char c : rest) dos += c == '/' ? '\\' : c;
  return true;
}

}  // namespace machine

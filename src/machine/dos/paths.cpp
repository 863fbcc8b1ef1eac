// Drive table and DOS-to-Linux path resolution.
#include "machine/dos/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "machine/dos/int21.h"
#include "machine/dos/linux_drive.h"
#include "machine/settings.h"

namespace machine {

namespace {

struct Drive {
  std::string root;                  // Linux directory, no trailing "/" except for "/"
  std::vector<std::string> cwd;      // current directory, components as found on disk
  DriveBackend* backend = nullptr;   // how its files are reached; none: not mapped
};

// Whether the drive's files have Linux paths; a drive without has no root on Linux and
// no directories.
bool OnLinux(const Drive& d) { return d.backend && d.backend->OnLinux(); }

void MapLinux(Drive& d, std::string root) {
  d.root = std::move(root);
  d.backend = &TheLinuxDrive();
}

Drive g_drives[kDosDriveCount];
int g_current = 2;  // C:
bool g_ready = false;
// DosDriveRoot returns a reference, so its answer for an unmapped drive must outlive the call.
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
  // A root of "/" already ends in a slash: "/" and "etc" give "/etc", not "//etc".
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// to = dir "/" name, reusing to's storage.
void JoinInto(std::string& to, std::string_view dir, std::string_view name) {
  to.assign(dir);
  if (!to.empty() && to.back() != '/') to += '/';
  to += name;
}

std::string Normalise(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A component DOS could not name: control characters and the characters reserved in
// DOS file names.
bool BadComponent(std::string_view c, bool allowWild) {
  // Unsigned, so that bytes from 128 up in a Linux name do not turn negative and count as control
  // characters.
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
// drive). The components point into p and into the drive's current directory, so they
// last as long as both do. Returns false for an unmapped drive.
bool Split(std::string_view p, int& drive, std::vector<std::string_view>& comps) {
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
  if (p.empty() || (p[0] != '\\' && p[0] != '/'))
    comps.assign(g_drives[drive].cwd.begin(), g_drives[drive].cwd.end());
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
      comps.push_back(c);
    }
    i = j + 1;
  }
  return true;
}

// The components of the path being resolved; kept between calls for their storage.
std::vector<std::string_view>& Comps() {
  thread_local std::vector<std::string_view> comps;
  return comps;
}

enum class Scan { kFound, kNone, kUnreadable };

// Reads dir for name: kFound with found set to the name itself when dir holds it exactly,
// else to the first in byte order of the names that differ from it only in case.
Scan ScanFor(const std::string& dir, std::string_view name, std::string& found) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Scan::kUnreadable;
  // Made by each thread's first search: in the thread's static storage it would be
  // cleared by the loader at every start of the program, searched or not.
  constexpr size_t kBufSize = 32768;
  thread_local std::unique_ptr<char[]> buf_store;
  if (!buf_store) buf_store.reset(new char[kBufSize]);
  char* buf = buf_store.get();
  bool any = false;
  for (;;) {
    ssize_t n = getdents64(fd, buf, kBufSize);
    if (n <= 0) break;  // the end, or a read error: what was read stands, as with readdir
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + at);
      at += e->d_reclen;
      std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (entry == name) {
        close(fd);
        found.assign(name);
        return Scan::kFound;
      }
      if (EqualNoCase(entry, name) && (!any || entry < found)) {
        found.assign(entry);
        any = true;
      }
    }
  }
  close(fd);
  return any ? Scan::kFound : Scan::kNone;
}

// DosMatchEntry for the component name of dir, exact being dir joined with name. err is
// the errno of a test of exact the caller has just made and failed (an open, a stat), or
// 0 when it made none. After an ENOENT the listing alone decides, as no lstat could find
// more than it shows (an exact entry it shows is then a link to nothing, which lstat
// finds too); otherwise the lstat comes first, as the name may be there yet not be
// opened, or be in a directory that can be searched but not read.
bool MatchAfterTry(const std::string& dir, std::string_view name, const std::string& exact, int err,
                   std::string& found) {
  if (err == ENOENT) {
    Scan s = ScanFor(dir, name, found);
    if (s != Scan::kUnreadable) return s == Scan::kFound;
  }
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    found.assign(name);
    return true;
  }
  return ScanFor(dir, name, found) == Scan::kFound;
}

// Moves cur (a Linux directory) down into its component name: the name as given when it
// is there, else as found on disk in another case. found is what was taken. False (path
// not found) when there is no such directory.
bool StepInto(std::string& cur, std::string_view name, std::string& found, std::string& scratch) {
  if (BadComponent(name, false)) return false;
  JoinInto(scratch, cur, name);
  struct stat st;
  if (stat(scratch.c_str(), &st) == 0) {
    // An entry stat reaches is one lstat finds: the name is taken as given.
    if (!S_ISDIR(st.st_mode)) return false;
    found.assign(name);
    cur.swap(scratch);
    return true;
  }
  int err = errno;
  if (!MatchAfterTry(cur, name, scratch, err, found)) return false;
  if (found == name) return false;  // the exact name, which stat could not enter
  JoinInto(scratch, cur, found);
  if (!IsDir(scratch)) return false;
  cur.swap(scratch);
  return true;
}

// A drive without Linux paths has its root and the files in it.
uint16_t ResolveRootOnly(int drive, const std::vector<std::string_view>& comps, DosPath& out,
                         bool pattern) {
  if (comps.empty()) {
    out.exists = true;
    out.is_root = true;
    return 0;
  }
  if (comps.size() > 1) return kDosErrPathNotFound;
  std::string_view last = comps.back();
  if (BadComponent(last, pattern)) return pattern ? kDosErrPathNotFound : kDosErrFileNotFound;
  if (!pattern && g_drives[drive].backend->Match(last, out.name))
    out.exists = true;
  else
    out.name.assign(last);
  return 0;
}

// try_exact, when given, is tried on the last component's Linux path as given before any
// lookup; see DosResolvePathTrying.
uint16_t Resolve(std::string_view dosPath, DosPath& out, bool pattern,
                 DosExactTry try_exact = nullptr, void* ctx = nullptr) {
  out.linux_path.clear();
  out.dir.clear();
  out.name.clear();
  out.exists = false;
  out.is_root = false;
  out.backend = nullptr;
  int drive;
  std::vector<std::string_view>& comps = Comps();
  if (!Split(dosPath, drive, comps)) return kDosErrPathNotFound;
  out.backend = g_drives[drive].backend;
  if (!OnLinux(g_drives[drive])) return ResolveRootOnly(drive, comps, out, pattern);
  std::string& cur = out.dir;
  cur = g_drives[drive].root;
  if (comps.empty()) {
    out.linux_path = cur;
    out.exists = true;
    out.is_root = true;
    return 0;
  }
  // A program's path is most often the Linux path itself: with an exact try it is tried
  // whole first, and no directory on the way needs a look of its own (a directory the
  // try passes through is one a stat would enter under that very name).
  int exact_err = -1;  // the whole path's try failed with this; -1: not tried whole
  std::string tried;
  if (try_exact && !pattern) {
    bool plain = true;
    for (std::string_view c : comps) plain = plain && !BadComponent(c, false);
    if (plain) {
      // The directory as the walk below would spell it, then the whole path.
      std::string dir = cur;
      for (size_t k = 0; k + 1 < comps.size(); ++k) {
        JoinInto(tried, dir, comps[k]);
        dir.swap(tried);
      }
      JoinInto(tried, dir, comps.back());
      if (try_exact(tried, ctx)) {
        cur.swap(dir);
        out.linux_path = tried;
        out.name.assign(comps.back());
        out.exists = true;
        return 0;
      }
      exact_err = errno;
    }
  }
  std::string found;
  for (size_t k = 0; k + 1 < comps.size(); ++k) {
    if (!StepInto(cur, comps[k], found, out.linux_path)) {
      out.dir.clear();
      out.linux_path.clear();
      return kDosErrPathNotFound;
    }
  }
  std::string_view last = comps.back();
  if (BadComponent(last, pattern)) {
    out.linux_path.clear();
    return pattern ? kDosErrPathNotFound : kDosErrFileNotFound;
  }
  JoinInto(out.linux_path, cur, last);
  if (pattern) {
    out.name.assign(last);
    return 0;
  }
  int err = 0;
  if (exact_err >= 0 && out.linux_path == tried) {
    err = exact_err;  // the same path, tried already
  } else if (try_exact) {
    if (try_exact(out.linux_path, ctx)) {
      out.name.assign(last);
      out.exists = true;
      return 0;
    }
    err = errno;
  }
  if (MatchAfterTry(cur, last, out.linux_path, err, out.name)) {
    out.exists = true;
    if (out.name != last) JoinInto(out.linux_path, cur, out.name);
  } else {
    out.name.assign(last);
  }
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
  if (!OnLinux(d)) return;  // nowhere on Linux
  std::string p = d.root;
  for (const std::string& c : d.cwd) p = Join(p, c);
  if (chdir(p.c_str()) != 0) {
    // The directory went away under us; DOS keeps its idea of the current directory.
  }
}

}  // namespace

void DosDrivesReset() {
  for (int i = 0; i < kDosDriveCount; ++i) {
    if (g_drives[i].backend) g_drives[i].backend->Unmapped();
    g_drives[i] = Drive();
  }
  g_current = 2;
  g_ready = false;
}

void DosDrivesInit() {
  DosDrivesReset();
  g_ready = true;
  MapLinux(g_drives[2], "/");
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
    MapLinux(g_drives[i], root);
  }
  if (!DosDriveMapped(2)) MapLinux(g_drives[2], "/");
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
  return drive >= 0 && drive < kDosDriveCount &&
         g_drives[drive].backend != nullptr;
}

void DosMapDrive(int drive, DriveBackend* backend) {
  EnsureReady();
  if (drive < 0 || drive >= kDosDriveCount) return;
  if (g_drives[drive].backend) g_drives[drive].backend->Unmapped();
  g_drives[drive] = Drive();
  g_drives[drive].backend = backend;
}

bool DosDriveOnLinux(int drive) {
  EnsureReady();
  return drive >= 0 && drive < kDosDriveCount && OnLinux(g_drives[drive]);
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
  std::vector<std::string_view>& comps = Comps();
  if (!Split(dosPath, drive, comps)) return kDosErrPathNotFound;
  if (!OnLinux(g_drives[drive])) return comps.empty() ? 0 : kDosErrPathNotFound;  // root only
  std::string cur = g_drives[drive].root, found, scratch;
  std::vector<std::string> found_comps;
  for (std::string_view c : comps) {
    if (!StepInto(cur, c, found, scratch)) return kDosErrPathNotFound;
    found_comps.push_back(found);
  }
  g_drives[drive].cwd = std::move(found_comps);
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
  return MatchAfterTry(dir, name, Join(dir, name), 0, found);
}

uint16_t DosResolvePathTrying(std::string_view dosPath, DosPath& out, DosExactTry try_exact,
                              void* ctx) {
  return Resolve(dosPath, out, false, try_exact, ctx);
}

bool DosSameName(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" takes every name, also one without an extension; otherwise base and extension
  // are matched apart, so "*" alone takes only names without an extension.
  if (pattern == "*.*") return true;
  auto split = [](std::string_view s, std::string_view& base, std::string_view& ext) {
    size_t dot = s.rfind('.');
    // The last dot separates the extension, so "a.tar.gz" is "a.tar" and "gz". A name whose only
    // dot comes first, like ".profile", is all base.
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

std::string DosPathOfLinux(const std::string& linux_path) {
  std::string dos;
  return DosNameOfLinuxPath(linux_path, dos) ? dos : std::string();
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
    if (!DosDriveOnLinux(d)) continue;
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

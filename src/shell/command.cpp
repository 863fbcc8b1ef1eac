// Command resolution over the DOS file system: path analysis, the command search along
// PATH, the command processor, redirections and the swap directory.
#include "shell/command.h"

#include "machine/cpu.h"
#include "machine/dos/exec.h"
#include "shell/dos_call.h"
#include "shell/env.h"

using namespace shell_dos;

// Resolves names as DOS sees them, by register calls to DOS with paths placed in the scratch
// segment. AnalyzePath splits a path into its parts and returns flags, or a negative code on
// failure; FindCommand and FindSwapDir build on it. FindCommand returns 1 for a program, 2 for a
// batch file, 3 for the command processor and 0 when nothing is found. An empty command resolves
// only once Comspec is filled, which FindComspec does. ParseRedirection stands apart and works on
// the parameter text alone.
ShortStr Comspec;
ShortStr ComspecArgs;

namespace {

constexpr char kDelimiters[] = ";,=+/\"[]|<> \t";
constexpr int kMaxDirPart = 66;
constexpr int kMaxCandidate = 81;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDelimiter(char c) {
  for (const char* d = kDelimiters; *d; ++d)
    if (*d == c) return true;
  return false;
}
void SkipBlanks(const ShortStr& s, int& i) {
  while (i < s.Length() && IsBlank(s[i])) ++i;
}

ShortStr WithoutFinalSlash(const ShortStr& dir) {
  if (dir.Length() > 1 && dir[dir.Length() - 1] == '\\') return dir.Sub(0, dir.Length() - 1);
  return dir;
}

// Set while AnalyzePath's own critical-error handler is installed and DOS called it.
bool g_critical = false;

// AnalyzePath installs this on interrupt 24h. Answering "ignore" lets the DOS call carry on
// without asking the user, and the flag makes AnalyzePath report kPathCritical whatever else it
// found.
void IgnoreCriticalError(machine::Regs& r) {
  g_critical = true;
  r.al = 0;  // ignore
}

// The drive's current directory (function 47h), as "\DIR\SUB\" or "\" at the root.
bool CurrentDir(int drive, ShortStr& dir) {
  machine::Regs r;
  r.ah = 0x47;
  // Function 47h counts drives from 1 for A, with 0 for the default one, while drive here counts
  // from 0.
  r.dl = uint8_t(drive + 1);
  r.ds = ScratchSeg();
  r.si = kCwd;
  if (!Dos(r)) return false;
  ShortStr cur = GetZ(ScratchSeg(), kCwd, 64);
  dir = cur.Empty() ? ShortStr("\\") : ShortStr("\\") + cur + "\\";
  return true;
}

bool ChangeDir(const ShortStr& path) {
  PutZ(ScratchSeg(), kPathB, path.View());
  machine::Regs r;
  r.ah = 0x3B;
  r.ds = ScratchSeg();
  r.dx = kPathB;
  return Dos(r);
}

bool GetAttributes(const ShortStr& path, uint8_t& attr) {
  PutZ(ScratchSeg(), kPathA, path.View());
  machine::Regs r;
  r.ax = 0x4300;
  r.ds = ScratchSeg();
  r.dx = kPathA;
  if (!Dos(r)) return false;
  attr = uint8_t(r.cx);
  return true;
}

// Find-first through the private transfer area; the caller's one is put back.
bool FindFirst(const ShortStr& pattern, uint8_t& attr, ShortStr& name) {
  // Function 2Fh gives the current transfer area in ES:BX. Find-first writes its result there, so
  // without the swap it would overwrite the caller's data.
  machine::Regs r;
  r.ah = 0x2F;
  Dos(r);
  uint16_t oldSeg = r.es, oldOfs = r.bx;
  r = machine::Regs();
  r.ah = 0x1A;
  r.ds = ScratchSeg();
  r.dx = kDta;
  Dos(r);
  PutZ(ScratchSeg(), kPathA, pattern.View());
  r = machine::Regs();
  r.ah = 0x4E;
  r.cx = 0x16;  // hidden, system and directories too
  r.ds = ScratchSeg();
  r.dx = kPathA;
  bool found = Dos(r);
  if (found) {
    uint32_t dta = machine::Linear(ScratchSeg(), kDta);
    // In the find-first record, offset 21 holds the attribute byte and offset 30 the
    // zero-terminated 8.3 name, 13 bytes at most. attr and name stay untouched when nothing is
    // found.
    attr = machine::PeekB(dta + 21);
    name = GetZ(ScratchSeg(), uint16_t(kDta + 30), 13);
  }
  r = machine::Regs();
  r.ah = 0x1A;
  r.ds = oldSeg;
  r.dx = oldOfs;
  Dos(r);
  return found;
}

// kind for a name given with an extension (or 0 without one) against what was found.
int KindOf(int flags, const ShortStr& ext) {
  if (!(flags & kPathExt)) return 0;
  return UpCase(ext) == ".BAT" ? 2 : 1;
}

// With an extension the name must exist exactly as given; without one, TryExtensions decides and
// may add the extension it found to candidate.
int ResultFor(int kind, int flags, ShortStr& candidate) {
  if (kind != 0) return (flags & kPathExists) ? kind : 0;
  return TryExtensions(candidate);
}

// The steps of AnalyzePath between installing and removing the critical-error handler.
int Analyze(const ShortStr& path, uint16_t option, PathParts& p, int& drive, ShortStr& saved,
            bool& haveSaved) {
  int flags = 0;
  int i = 0;
  SkipBlanks(path, i);
  machine::Regs r;
  if (path[i + 1] == ':' && i + 1 < path.Length()) {
    // Clearing bit 0x20 folds lower case: "c" (0x63) becomes "C" (0x43), so drive is 2.
    char c = char(path.Byte(i) & ~0x20);
    if (uint8_t(c) < 'A' || uint8_t(c) > 96) return kPathBadLetter;
    drive = c - 'A';
    flags |= kPathDrive;
    i += 2;
  } else {
    r.ah = 0x19;
    Dos(r);
    drive = r.al;
  }
  p.drive = ShortStr::Char(char('A' + drive)) + ":";
  if (!CurrentDir(drive, p.dir)) return kPathNoDrive;
  saved = p.dir;
  haveSaved = true;

  ShortStr rest = path.Sub(i);
  if (!rest.Empty()) {
    int last = -1;
    for (int k = 0; k < rest.Length(); ++k)
      if (rest[k] == '\\' || rest[k] == '/') last = k;
    if (last >= 0) {
      if (last + 1 > kMaxDirPart) return kPathDirTooLong;
      p.dir = rest.Sub(0, last + 1);
      flags |= kPathDir;
      rest = rest.Sub(last + 1);
    }
    // A last part made of dots alone names a directory: "." adds ".\", ".." adds "..\" and "..."
    // adds "..\..\", one level up for each dot after the first.
    if (rest[0] == '.' && (rest.Length() == 1 || rest[1] == '.')) {
      flags |= kPathDir;
      int dots = 0;
      while (dots < rest.Length() && rest[dots] == '.') ++dots;
      if (dots < rest.Length()) return kPathBadDots;
      for (int k = 0; k < (dots == 1 ? 1 : dots - 1); ++k) {
        p.dir += dots == 1 ? ".\\" : "..\\";
        if (p.dir.Length() > kMaxDirPart) return kPathDirTooLong;
      }
      rest.Clear();
    }
    int k = 0;
    while (k < rest.Length() && rest[k] != '.') {
      char c = rest[k];
      // Characters past the eighth are dropped, so LONGFILENAME becomes LONGFILE, yet a wildcard
      // among them still sets the flag.
      if (p.name.Length() < 8) p.name += c;
      flags |= kPathName;
      if (c == '?' || c == '*') flags |= kPathWild;
      ++k;
    }
    if (k < rest.Length()) {
      flags |= kPathExt;
      p.ext = ".";
      for (int e = k + 1; e < rest.Length() && e <= k + 3; ++e) {
        p.ext += rest[e];
        if (rest[e] == '?' || rest[e] == '*') flags |= kPathWild;
      }
    }
  }

  if (flags & kPathDir) {
    // DOS itself resolves relative parts: change into the directory, read it back as a full path,
    // then return to the saved one. The return comes before ok is tested, so a failed read is
    // undone too.
    if (!ChangeDir(p.drive + WithoutFinalSlash(p.dir))) return kPathNoDir;
    ShortStr resolved;
    bool ok = CurrentDir(drive, resolved);
    ChangeDir(p.drive + WithoutFinalSlash(saved));
    if (!ok) return kPathNoDir;
    p.dir = resolved;
  }

  if (!(flags & kPathWild)) {
    if (!(flags & (kPathName | kPathExt))) {
      flags |= kPathDirectory;
      // The root has no directory entry to ask for attributes, so it keeps the bare kPathDirectory
      // flag; elsewhere the real attributes replace it.
      if (p.dir != "\\") {
        uint8_t attr = 0;
        if (!GetAttributes(p.drive + WithoutFinalSlash(p.dir), attr)) return kPathNoDir;
        flags = (flags & ~kPathDirectory) | ((attr & 0x7F) << 8);
      }
    } else {
      uint8_t attr = 0;
      ShortStr found;
      if (FindFirst(p.drive + p.dir + p.name + p.ext, attr, found)) {
        if (!(attr & 0x10)) {
          flags |= kPathExists | ((attr & 0x7F) << 8);
        } else if (!(option & 1)) {
          p.dir += found + "\\";
          p.name.Clear();
          p.ext.Clear();
          flags = (flags & ~(kPathExt | kPathName)) | kPathDir | ((attr & 0x7F) << 8);
        }
      }
    }
  }
  p.full = p.drive + p.dir + p.name + p.ext;
  return flags;
}

}  // namespace

int AnalyzePath(const ShortStr& path, uint16_t option, PathParts& parts) {
  parts = PathParts();
  machine::IntHandler oldHandler = machine::GetIntVec(0x24);
  bool oldCritical = g_critical;
  g_critical = false;
  machine::SetIntVec(0x24, IgnoreCriticalError);
  int drive = 0;
  ShortStr saved;
  bool haveSaved = false;
  int flags = Analyze(path, option, parts, drive, saved, haveSaved);
  // Every way out leaves the drive's current directory as it was.
  if (flags < 0 && haveSaved && (flags == kPathNoDir || flags == kPathCritical)) {
    ShortStr now;
    if (CurrentDir(drive, now) && now != saved) ChangeDir(parts.drive + WithoutFinalSlash(saved));
  }
  // Put back only after the directory is restored, since those DOS calls may raise a critical
  // error as well.
  machine::SetIntVec(0x24, oldHandler);
  if (g_critical) flags = kPathCritical;
  g_critical = oldCritical;
  if (flags < 0) parts.full.Clear();
  return flags;
}

bool IsPlainFile(const ShortStr& name) {
  uint8_t attr = 0;
  return GetAttributes(name, attr) && !(attr & 0x10);
}

int TryExtensions(ShortStr& name) {
  // The order is the precedence: FOO.COM hides FOO.EXE, which hides FOO.BAT. name changes only on
  // a match.
  static const char* const kExts[] = {".COM", ".EXE", ".BAT"};
  for (int k = 0; k < 3; ++k) {
    ShortStr candidate = (name + kExts[k]).Sub(0, kMaxCandidate);
    if (IsPlainFile(candidate)) {
      name = candidate;
      return k < 2 ? 1 : 2;
    }
  }
  // The machine's programs are Linux programs, which carry no extension: an executable
  // file of the name itself is a program too, after the DOS forms.
  if (IsPlainFile(name) && machine::DosIsLinuxExecutable(name.View())) return 1;
  return 0;
}

int FindCommand(ShortStr& command) {
  if (command.Empty()) return Comspec.Empty() ? kPathNoProcessor : 3;
  PathParts p;
  int flags = AnalyzePath(command, 1, p);
  if (flags < 0) return flags;
  command = p.full;
  if ((flags & kPathWild) || !(flags & kPathName)) return kPathBadDots;
  int kind = KindOf(flags, p.ext);
  int result = ResultFor(kind, flags, command);
  // The current directory has been tried by now; only a name without drive or directory goes on to
  // PATH. The first match ends the search. If nothing matches, command is left holding the last
  // full path tried.
  if (result == 0 && !(flags & (kPathDir | kPathDrive))) {
    ShortStr path = GetEnvVar("PATH");
    ShortStr nameExt = p.name + p.ext;
    int i = 0;
    while (i < path.Length() && result == 0) {
      int j = path.Find(';', i);
      if (j < 0) j = path.Length();
      ShortStr element = path.Sub(i, j - i);
      i = j + 1;
      if (element.Empty()) continue;
      char lastc = element[element.Length() - 1];
      ShortStr candidate = element;
      if (lastc != '\\' && lastc != '/') candidate += '\\';
      candidate += nameExt;
      PathParts q;
      int f = AnalyzePath(candidate, 1, q);
      if (f < 0) continue;
      command = q.full;
      result = ResultFor(kind, f, command);
    }
  }
  return result;
}

void FindComspec() {
  if (!Comspec.Empty()) return;
  Comspec = GetEnvVar("COMSPEC");
  ComspecArgs.Clear();
  int kind = 0;
  if (!Comspec.Empty()) {
    int i = 0;
    SkipBlanks(Comspec, i);
    Comspec = Comspec.Sub(i);
    for (int k = 0; k < Comspec.Length(); ++k) {
      // Splits at the first delimiter: "C:\COMMAND.COM /E:512" gives the name "C:\COMMAND.COM" and
      // the arguments "/E:512 ", with a blank added at the end.
      if (IsDelimiter(Comspec[k])) {
        ComspecArgs = Comspec.Sub(k, 128);
        Comspec = Comspec.Sub(0, k);
        int b = 0;
        SkipBlanks(ComspecArgs, b);
        ComspecArgs = ComspecArgs.Sub(b);
        if (!ComspecArgs.Empty()) ComspecArgs += ' ';
        break;
      }
    }
    kind = FindCommand(Comspec);
  }
  if (Comspec.Empty() || kind == 0) {
    Comspec = "COMMAND.COM";
    ComspecArgs.Clear();
    kind = FindCommand(Comspec);
    // Left empty, it makes FindCommand answer kPathNoProcessor for an empty command and lets a
    // later call search again.
    if (kind == 0) Comspec.Clear();
  }
}

bool FindSwapDir(ShortStr& dir) {
  // In order of preference: TMP, TEMP, the current directory, the root of the current drive. dir
  // is not touched if none will do.
  ShortStr candidates[4] = {GetEnvVar("TMP").Sub(0, kMaxCandidate),
                            GetEnvVar("TEMP").Sub(0, kMaxCandidate), ".\\", "\\"};
  for (const ShortStr& c : candidates) {
    if (c.Empty()) continue;
    PathParts p;
    int flags = AnalyzePath(c, 0, p);
    if (flags > 0 && (flags & kPathDirectory) && !(flags & kPathReadOnly)) {
      dir = p.full;
      return true;
    }
  }
  return false;
}

bool ParseRedirection(ShortStr& params, int start, ShortStr& inName, ShortStr& outName,
                      ShortStr& errName) {
  // start is 1-based and must point at a < or >, since any other character would be taken as >.
  // With "FOO <IN >>OUT" and start 5, inName becomes "IN", outName ">OUT" (the leading > marks
  // appending) and params "FOO ".
  int i = start - 1;
  if (i < 0 || i >= params.Length()) return false;
  for (;;) {
    ShortStr* slot;
    bool append = false;
    if (params[i] == '<') {
      slot = &inName;
      ++i;
    } else {
      slot = &outName;
      ++i;
      if (params[i] == '&' && i < params.Length()) {
        slot = &errName;
        ++i;
      }
      if (params[i] == '>' && i < params.Length()) {
        append = true;
        ++i;
      }
    }
    SkipBlanks(params, i);
    int b = i;
    while (i < params.Length() && !IsDelimiter(params[i])) ++i;
    if (i == b) return false;
    // A slot already filled, by the caller or by an earlier redirection, is an error. On failure
    // params is unchanged, but names taken so far stay set.
    if (!slot->Empty()) return false;
    *slot = append ? ShortStr(">") + params.Sub(b, i - b) : params.Sub(b, i - b);
    SkipBlanks(params, i);
    if (i < params.Length() && (params[i] == '<' || params[i] == '>')) continue;
    params.Truncate(start - 1);
    return true;
  }
}

void ShellModuleInit() {
  EnvModuleInit();
  Comspec.Clear();
  ComspecArgs.Clear();
}

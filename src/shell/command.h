// Command resolution: which file a command names (current directory before PATH, .COM
// before .EXE before .BAT), the command processor from COMSPEC, the redirections in a
// parameter text and a directory for a swap file. Works through DOS and changes nothing.
#pragma once

#include <cstdint>

#include "platform/shortstr.h"

// The command processor's full path, empty until FindComspec finds one, and the text that
// followed its path in COMSPEC (with one space added when not empty).
extern ShortStr Comspec;
extern ShortStr ComspecArgs;

// Bits of the result of AnalyzePath (negative results are the errors below).
constexpr int kPathWild = 1;
constexpr int kPathExt = 2;
constexpr int kPathName = 4;
constexpr int kPathDir = 8;
constexpr int kPathDrive = 16;
constexpr int kPathExists = 32;
constexpr int kPathReadOnly = 256;     // attribute bits land in bits 8-14
constexpr int kPathDirectory = 4096;

constexpr int kPathNoDrive = -1;        // the drive's current directory cannot be read
constexpr int kPathNoDir = -2;          // the directory does not exist
constexpr int kPathBadDots = -3;        // a name made of dots; also wildcards or no name
constexpr int kPathBadLetter = -4;
constexpr int kPathDirTooLong = -5;
constexpr int kPathCritical = -6;       // DOS reported a critical error (drive not ready)
constexpr int kPathNoProcessor = -7;    // empty command and no command processor

// The parts of the last analysis.
struct PathParts {
  ShortStr drive, dir, name, ext, full;
};

void FindComspec();
// 1 program, 2 batch file, 3 command processor (empty command), 0 not found, or a
// negative error. On 1 or 2 the command holds the file's full path.
int FindCommand(ShortStr& command);
// name.COM, name.EXE, name.BAT in that order, then the name itself when it is a Linux
// executable: 1 for a program, 2 for a batch file (the name becomes the file found), 0
// for none.
int TryExtensions(ShortStr& name);
bool FindSwapDir(ShortStr& dir);
// start is the 1-based position of the first "<" or ">" in params. Cuts the redirections
// off params; the names of an appending redirection start with ">".
bool ParseRedirection(ShortStr& params, int start, ShortStr& inName, ShortStr& outName,
                      ShortStr& errName);
// option bit 0: a name that is a directory stays a name (not folded into the directory).
int AnalyzePath(const ShortStr& path, uint16_t option, PathParts& parts);
bool IsPlainFile(const ShortStr& name);

// The shell layer's start-up: no command processor known yet and no environment copy.
void ShellModuleInit();

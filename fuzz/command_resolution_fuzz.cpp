// Command resolution and redirection parsing on arbitrary text. Every drive the machine
// has is a scratch directory made here (a few files and directories inside), so nothing
// outside it is looked at. The first byte chooses the operation and its option; the rest
// is the text (and, split at the first 0 byte, a PATH of up to four entries for the
// command search).
// Afterwards: a negative analysis has no full path, a positive one starts with its drive,
// every drive's current directory is where it was, a found command is a plain file, and
// a valid redirection left the parameters cut before the first operator with non-empty
// names.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine/dos/paths.h"
#include "scratch_dir.h"
#include "machine/dos/process.h"
#include "platform/runtime.h"
#include "shell/command.h"
#include "shell/env.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "command_resolution_fuzz: %s\n", what);
  abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) Fail(#cond); \
  } while (0)

std::string g_root;

void Touch(const std::string& rel) { std::ofstream(g_root + "/" + rel) << "x"; }

void Setup() {
  g_root = MakeFuzzScratchDir("resolve-fuzz");
  for (const char* d : {"/C", "/C/BIN", "/C/DOS", "/C/X", "/C/X/Y", "/D"})
    mkdir((g_root + d).c_str(), 0755);
  Touch("C/BIN/FOO.COM");
  Touch("C/BIN/BAR.BAT");
  Touch("C/X/FOO.EXE");
  Touch("C/DOS/COMMAND.COM");
  Touch("D/NOTE.TXT");
  // The machine's environment is this one's: only what is set here, not whatever the run
  // inherited, which every change of a variable copies again.
  clearenv();
  setenv("VANTOR_CONSOLE", "headless", 1);
  setenv("VANTOR_SPEAKER", "none", 1);
  setenv("VANTOR_DRIVE_C", (g_root + "/C").c_str(), 1);
  setenv("VANTOR_DRIVE_D", (g_root + "/D").c_str(), 1);
  if (chdir((g_root + "/C").c_str()) != 0) Fail("chdir");
  rt::RuntimeInit();
  machine::DosDrivesInit();
  machine::DosProcessInit();
}

std::string Cwds() {
  std::string all;
  for (int d = 0; d < machine::kDosDriveCount; ++d) {
    std::string cur;
    if (machine::DosGetCurrentDir(d, cur) == 0) all += cur + "|";
  }
  return all;
}

ShortStr Text(const uint8_t* p, size_t n) {
  return ShortStr(std::string_view(reinterpret_cast<const char*>(p), n > 255 ? 255 : n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  uint8_t op = data[0];
  const uint8_t* rest = data + 1;
  size_t n = size - 1;
  size_t cut = 0;
  while (cut < n && rest[cut] != 0) ++cut;
  ShortStr text = Text(rest, cut);
  ShortStr extra = cut < n ? Text(rest + cut + 1, n - cut - 1) : ShortStr();
  // The search path keeps its first four entries: each further one is only searched as
  // they are (a dozen file look-ups each), while entries of any length still reach the
  // limits of a name.
  for (int i = 0, entries = 0; i < extra.Length(); ++i)
    if (extra[i] == ';' && ++entries == 4) {
      extra = extra.Sub(0, i);
      break;
    }

  ShellModuleInit();
  std::string before = Cwds();
  switch (op % 5) {
    case 0: {
      PathParts p;
      int flags = AnalyzePath(text, uint16_t(op >> 7), p);
      if (flags < 0) {
        FUZZ_CHECK(flags >= -6);
        FUZZ_CHECK(p.full.Empty());
      } else {
        FUZZ_CHECK(p.full.Length() >= 3 && p.full[1] == ':' && p.full[2] == '\\');
        FUZZ_CHECK(p.name.Length() <= 8 && p.ext.Length() <= 4);
      }
      break;
    }
    case 1: {
      PutEnvVar(ShortStr("PATH=") + extra);
      ShortStr cmd = text;
      int kind = FindCommand(cmd);
      FUZZ_CHECK(kind >= -7 && kind <= 3);
      if (kind == 1 || kind == 2) FUZZ_CHECK(IsPlainFile(cmd));
      break;
    }
    case 2: {
      PutEnvVar(ShortStr("COMSPEC=") + text);
      PutEnvVar(ShortStr("PATH=") + extra);
      FindComspec();
      // A COMSPEC whose path is invalid stays as given; one that names nothing gives
      // way to COMMAND.COM, which the scratch drive has.
      if (Comspec == "COMMAND.COM") Fail("COMMAND.COM not turned into a full path");
      FUZZ_CHECK(ComspecArgs.Empty() || ComspecArgs[ComspecArgs.Length() - 1] == ' ');
      break;
    }
    case 3: {
      PutEnvVar(ShortStr("TMP=") + text);
      PutEnvVar(ShortStr("TEMP=") + extra);
      ShortStr dir;
      if (FindSwapDir(dir)) FUZZ_CHECK(dir.Length() >= 3 && dir[dir.Length() - 1] == '\\');
      break;
    }
    default: {
      ShortStr params = text, in, out, err;
      int start = 0;
      for (int i = 0; i < params.Length() && !start; ++i)
        if (params[i] == '<' || params[i] == '>') start = i + 1;
      if (!start) break;
      if (ParseRedirection(params, start, in, out, err)) {
        FUZZ_CHECK(params.Length() == start - 1);
        FUZZ_CHECK(!in.Empty() || !out.Empty() || !err.Empty());
        for (const ShortStr* s : {&out, &err})
          FUZZ_CHECK(s->Empty() || (*s)[0] != '>' || s->Length() > 1);
      }
      break;
    }
  }
  FUZZ_CHECK(Cwds() == before);
  return 0;
}

// pcehost show FILE: every field the door uses, by name.
#include <cstdio>
#include <string>
#include <vector>

#include "host_records.h"
#include "verbs.h"

namespace pcehost {
namespace {

void Help(FILE* out) {
  std::fprintf(out,
               "usage: pcehost show FILE\n\n"
               "Prints the fields of a host file, one 'Name: value' a line. FILE is told by its\n"
               "name: PCEDOOR.DA<n>, EXPRESS.CF<n>, CONFER.CFG or BBS.DAT (any case).\n"
               "Strings show ESC as \\e, other control bytes and bytes above 126 as \\xNN.\n");
}

// rec must point to a full record of this kind, as no length is passed; Run makes sure of that by
// counting whole records or by padding.
void PrintRecord(FileKind kind, const uint8_t* rec, const char* indent) {
  for (const Field& f : Fields(kind)) {
    std::string v = FormatField(f, rec);
    // Only the computer-type names the host filled in.
    if (f.name.rfind("ComputerTypeName", 0) == 0 && v.empty()) continue;
    std::printf("%s%s: %s\n", indent, f.name.c_str(), v.c_str());
  }
}

// Help is recognized only as the first argument; otherwise exactly one file name is expected.
int Run(const std::vector<std::string>& args) {
  if (!args.empty() && IsHelp(args[0])) {
    Help(stdout);
    return kExitOk;
  }
  if (args.size() != 1) {
    Help(stderr);
    return kExitUsage;
  }
  const std::string& path = args[0];
  FileKind kind;
  std::vector<uint8_t> data;
  if (int status = LoadHostFile("show", path, kind, data)) return status;
  size_t size = RecordSize(kind);
  // Gives the size as read, before any padding below.
  std::printf("# %s, %zu bytes\n", KindName(kind), data.size());
  if (kind == FileKind::Conferences) {
    // Only whole records are printed. Leftover bytes bring a warning on stderr, which keeps the
    // listing on stdout clear of it, and the exit status stays 0.
    size_t n = data.size() / size;
    if (data.size() % size)
      std::fprintf(stderr, "pcehost show: warning: %zu bytes after the last whole record\n",
                   data.size() % size);
    for (size_t i = 0; i < n; ++i) {
      // Record 0 serves two conferences, so later numbers are off by one: record 3 is conference
      // 4.
      if (i == 0) std::printf("[record 0: conferences 0 and 1]\n");
      else std::printf("[record %zu: conference %zu]\n", i, i + 1);
      PrintRecord(kind, data.data() + i * size, "  ");
    }
    return kExitOk;
  }
  if (data.size() < size) {
    std::fprintf(stderr,
                 "pcehost show: warning: %s holds %zu bytes, less than one %zu-byte record; "
                 "the missing bytes are shown as zero\n",
                 path.c_str(), data.size(), size);
    // Pads only the copy in memory, so that every field can be read; the file is not touched.
    data.resize(size, 0);
  }
  PrintRecord(kind, data.data(), "");
  return kExitOk;
}

// Registers the verb before main runs.
VerbRegistrar g_show({"show", "print the fields of a host file by name", Run});

}  // namespace
}  // namespace pcehost

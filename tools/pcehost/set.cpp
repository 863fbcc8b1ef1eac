// pcehost set FILE FIELD=VALUE...: changes fields of a host file, all or none.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_records.h"
#include "verbs.h"

namespace pcehost {
namespace {

// The field lists are built from the Fields tables, so limits and notes changed there show up here
// without an edit.
void Help(FILE* out) {
  std::fprintf(out,
               "usage: pcehost set FILE FIELD=VALUE...\n\n"
               "Changes fields of a host file (names as 'pcehost show' prints them, any case).\n"
               "Every assignment is checked first; if one is bad, nothing is written. The file\n"
               "is replaced through a temporary file, so it is never left cut short.\n"
               "Every byte the fields do not cover is kept.\n\n"
               "CONFER.CFG fields take the record number first: 2.Name=Games (record 0 holds\n"
               "conferences 0 and 1, record r conference r+1); naming the record after the\n"
               "last adds records.\n\n"
               "Colour sequences write ESC as \\e, e.g. Color91='\\e[0;37m'. Flags take 0/1,\n"
               "yes/no, on/off or true/false. Numbers may be written in hex as 0x3F8.\n\n"
               "Fields of the drop file:\n");
  for (FileKind k : {FileKind::DropFile, FileKind::Config, FileKind::Conferences, FileKind::BbsDat}) {
    if (k != FileKind::DropFile) std::fprintf(out, "\nFields of the %s:\n", KindName(k));
    for (const Field& f : Fields(k)) {
      // The computer-type names would fill the list with near-equal lines, so the first one stands
      // for them all and is printed as a range.
      if (f.name.rfind("ComputerTypeName", 0) == 0 && f.name != "ComputerTypeName0") continue;
      // A string's size counts one byte more than its capacity, so a 16-byte field is described as
      // at most 15 characters.
      std::string what;
      if (f.type == FieldType::Str || f.type == FieldType::Color)
        what = "text, at most " + std::to_string(f.size - 1) + " characters";
      else if (f.type == FieldType::Flag)
        what = "flag";
      else
        what = std::to_string(f.min) + " to " + std::to_string(f.max);
      std::string name = f.name == "ComputerTypeName0" ? "ComputerTypeName0..34" : f.name;
      std::fprintf(out, "  %-22s %s%s%s\n", name.c_str(), what.c_str(),
                   *f.note ? "; " : "", f.note);
    }
  }
}

// Works on a copy of the file in memory and writes it once at the end, which is what makes the
// change all or none.
int Run(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    }
  if (args.size() < 2) {
    Help(stderr);
    return kExitUsage;
  }
  const std::string& path = args[0];
  FileKind kind;
  std::vector<uint8_t> data;
  if (int status = LoadHostFile("set", path, kind, data)) return status;
  std::string err;
  size_t size = RecordSize(kind);
  // Conference files are exempt because they may grow below, even from empty. The other kinds must
  // hold one full record, or ParseField would write past the data.
  if (kind != FileKind::Conferences && data.size() < size) {
    std::fprintf(stderr,
                 "pcehost set: %s holds %zu bytes, less than one %zu-byte record; not changed\n",
                 path.c_str(), data.size(), size);
    return kExitFailure;
  }
  // A bad assignment sets this and the loop goes on, so one run reports the errors of all the
  // arguments.
  bool bad = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    size_t eq = a.find('=');
    // The first equals sign splits the argument, so a value may contain more of them. An empty
    // value is passed on to ParseField.
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "pcehost set: '%s' is not FIELD=VALUE\n", a.c_str());
      bad = true;
      continue;
    }
    std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    size_t record = 0;
    if (kind == FileKind::Conferences) {
      size_t dot = name.find('.');
      char* end = nullptr;
      unsigned long r = dot == std::string::npos ? 0 : std::strtoul(name.c_str(), &end, 10);
      // The number must end right at the dot: 2.Name passes, while 2x.Name stops at the x and is
      // refused. The limit also bounds how far the resize below can grow the file.
      if (dot == std::string::npos || end != name.c_str() + dot || r > 200) {
        std::fprintf(stderr, "pcehost set: '%s': CONFER.CFG fields are RECORD.FIELD, record 0 to 200\n",
                     name.c_str());
        bad = true;
        continue;
      }
      record = r;
      name = name.substr(dot + 1);
    }
    const Field* f = FindField(kind, name);
    if (!f) {
      std::fprintf(stderr, "pcehost set: %s has no field '%s' (see 'pcehost set --help')\n",
                   KindName(kind), name.c_str());
      bad = true;
      continue;
    }
    // Naming record 6 in a file of four grows it to seven, with records 4 and 5 all zero. For the
    // other kinds record is 0 and the size was checked above, so nothing changes.
    if (data.size() < (record + 1) * size) data.resize((record + 1) * size, 0);
    // The address is taken after the resize, which may move the buffer. Assignments apply from
    // left to right, so the last one to a field wins.
    if (!ParseField(*f, value, data.data() + record * size, err)) {
      std::fprintf(stderr, "pcehost set: %s\n", err.c_str());
      bad = true;
    }
  }
  // The copy may hold some of the changes by now; returning here drops it and leaves the file as
  // it was.
  if (bad) {
    std::fprintf(stderr, "pcehost set: nothing written\n");
    return kExitUsage;
  }
  if (!WriteFileAtomic(path, data, err)) {
    std::fprintf(stderr, "pcehost set: %s\n", err.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// Adds the verb during static initialization, so main finds it without naming it.
VerbRegistrar g_set({"set", "change fields of a host file", Run});

}  // namespace
}  // namespace pcehost

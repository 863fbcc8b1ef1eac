// Every VANTOR_* setting on any value, through the one table of settings: the input picks
// the setting (and the member of a family, COM1..8 or a drive letter) and gives the value.
// A value taken is in a canonical form that is taken again unchanged, and is what a device
// asking for the setting gets; a refused value gives a reason, the device gets nothing,
// and the one line that tells it is one line of printable text naming the setting.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name, const std::string& detail) {
  std::fprintf(stderr, "settings_fuzz: %s (%s): %s\n", what, name.c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 600) return 0;
  auto table = machine::SettingTable();
  const machine::SettingDef& def = table[data[0] % table.size()];
  std::string name = def.name;
  if (def.first) name += char(def.first + data[1] % (def.last - def.first + 1));
  // The environment holds C strings: a value ends at its first 0 byte.
  std::string raw(reinterpret_cast<const char*>(data + 2), size - 2);
  raw = raw.substr(0, raw.find('\0'));
  if (machine::FindSetting(name) != &def) Fail("the table does not find its own entry", name, "");

  std::string value, why;
  bool taken = machine::ParseSetting(def, raw, value, why);
  if (taken) {
    std::string again, why2;
    if (!machine::ParseSetting(def, value, again, why2)) Fail("its canonical form is refused", name, value + ": " + why2);
    if (again != value) Fail("the canonical form is not stable", name, value + " -> " + again);
  } else {
    if (why.empty()) Fail("a refusal without a reason", name, raw);
    std::string line = machine::SettingProblemLine(name, raw, why);
    if (line.find(name) == std::string::npos) Fail("the problem line does not name it", name, line);
    for (unsigned char c : line)
      if (c < 32 || c >= 127) Fail("the problem line holds a byte it must escape", name, line);
    if (line.size() > 1000) Fail("the problem line is not cut", name, std::to_string(line.size()));
  }

  // What a device asking for the setting gets, and the problem it records: one line for a
  // refused value, none for a taken one. The list is emptied first, or millions of runs'
  // refusals would pile up in it.
  machine::UnloadSettings();
  machine::ClearMachineSettingErrors();
  // putenv takes this buffer as it is; setenv would keep a copy of every value ever set.
  static std::string entry;
  entry = name + "=" + raw;
  putenv(entry.data());
  std::string got = machine::GetSetting(name);
  unsetenv(name.c_str());
  machine::UnloadSettings();
  if (got != (taken ? value : std::string())) Fail("a device gets another value", name, got);
  // An empty value is no setting at all; any other refused one is told, once.
  const std::vector<std::string>& problems = machine::MachineSettingErrors();
  const bool told = !taken && !raw.empty();
  if (problems.size() != (told ? 1u : 0u))
    Fail("problem lines a device records", name, std::to_string(problems.size()) + " for " + raw);
  if (told && problems[0] != machine::SettingProblemLine(name, raw, why + "; accepted: " + machine::SettingAccepted(def)))
    Fail("the problem line a device records", name, problems[0]);
  return 0;
}

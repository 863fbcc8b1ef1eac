// The machine's settings: one table of every VANTOR_* environment variable (name, what
// its value is, default), read once at power-on.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace machine {

// What a setting's value is: each row states it once, and its parser, the values its
// README row shows and what its error line says is accepted are made from that.
enum class SettingKind {
  kWords,      // one of the row's words, in any case; the word's own spelling is the value
  kKilobytes,  // a number of kilobytes from 0 to the row's maximum
  kLine,       // a serial line: one of the line forms and its options (line_spec.h)
  kForm,       // a form of its own, which the row's parser reads and its text tells
};

struct SettingDef {
  // The variable's name; for a family (VANTOR_COM1..8, VANTOR_DRIVE_A..Z) the common
  // part, followed by one character from first to last.
  const char* name;
  char first = 0, last = 0;
  SettingKind kind = SettingKind::kForm;
  // kWords: the words, and what a value that is none of them is not ("UART type").
  std::array<const char*, 4> words = {};
  const char* unknown = "value";
  // kKilobytes: the most there may be.
  unsigned long max_kb = 0;
  // The values column: for words, what follows them; otherwise the column itself.
  const char* about = "";
  // The default as the README and the manual page show it.
  const char* fallback = "";
  // kForm: what an error line says is accepted, and the parser that turns a given value
  // into the canonical form the devices use, or says why not.
  const char* accepted = "";
  bool (*parse)(const std::string& raw, std::string& value, std::string& why) = nullptr;
};

// The accepted values as the README and the manual page show them.
std::string SettingValues(const SettingDef& def);
// What an error line says is accepted.
std::string SettingAccepted(const SettingDef& def);
// Turns a given value into its canonical form, or says why not.
bool ParseSetting(const SettingDef& def, const std::string& raw, std::string& value,
                  std::string& why);

std::span<const SettingDef> SettingTable();
// "VANTOR_UART", or "VANTOR_COM1 ... VANTOR_COM8" for a family.
std::string SettingTitle(const SettingDef& def);
// The table entry a variable belongs to; null for a name that is not a setting.
const SettingDef* FindSetting(const std::string& name);

// Power-on: reads every setting from the environment once; a refused value is recorded as
// one setting error line and the setting counts as unset.
void LoadSettings();
// Forgets the values read, so the next LoadSettings (or a device brought up on its own, as
// tests do) reads the environment again.
void UnloadSettings();

// The setting's value in canonical form (keywords in lower case, UART types in upper
// case); empty when unset or refused. The value taken at power-on, unless the variable
// has changed since (a device brought up again by a test): then, as before LoadSettings,
// the environment's value is parsed now and a refusal recorded.
std::string GetSetting(const std::string& name);

// Settings that cannot be used, collected as one line each ("VANTOR_COM1=...: reason") by
// the settings and the devices; the run time shows them and stops the program (exit 78).
const std::vector<std::string>& MachineSettingErrors();
void AddMachineSettingError(const std::string& line);
// Forgets the problems collected so far, for a caller that reads settings again after
// changing the environment and judges each reading on its own.
void ClearMachineSettingErrors();

// The one line a problem with a setting is told in: the name, the value (escaped, cut
// when long) and the reason.
std::string SettingProblemLine(const std::string& name, const std::string& raw,
                               const std::string& why);

}  // namespace machine

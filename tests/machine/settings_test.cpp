/*
 * Checks the settings table against the README and the manual page, then checks the lookup, the
 * parsers and the error lines built on that table. The document tests read both texts from the
 * source tree, reduce them to plain strings and walk SettingTable() over them. The value tests go
 * through the process environment: set a variable, unload what was loaded, look the setting up,
 * then compare the answer and the growth of the shared error list. That order matters, because
 * both the environment and the error list outlive a single case.
 */
#include "machine/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace machine {
namespace {

// __FILE__ is the path the compiler was given, so a relative one is resolved against the directory
// the test runs in.
std::filesystem::path SourceRoot() {
  // tests/machine/settings_test.cpp -> the repository.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// A file that cannot be opened gives an empty string, not an error; callers have to notice the
// missing text themselves.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Only blanks are cut, not tabs. A string of nothing but blanks has no first character to keep,
// and substr would throw on npos, hence the separate case.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The README's settings table: first column (backticks kept) -> {values, default}.
std::map<std::string, std::vector<std::string>> ReadmeSettingsRows() {
  std::string text = ReadFile(SourceRoot() / "README.md");
  std::map<std::string, std::vector<std::string>> rows;
  // Starting at the heading keeps tables earlier in the README out. Without the heading the map
  // stays empty, which the caller reports as a missing table.
  size_t at = text.find("## Machine settings");
  if (at == std::string::npos) return rows;
  std::istringstream in(text.substr(at));
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test: rfind from position 0 can match only at the start. It drops the table's
    // header and separator rows along with ordinary prose.
    if (line.rfind("| `VANTOR_", 0) != 0) continue;
    std::vector<std::string> cells;
    // Dropping the leading bar makes the name cells[0]; otherwise the split would start with an
    // empty cell.
    std::stringstream cs(line.substr(1));
    std::string cell;
    while (std::getline(cs, cell, '|')) cells.push_back(Trim(cell));
    if (cells.size() >= 3) rows[cells[0]] = {cells[1], cells[2]};
  }
  return rows;
}

// Builds the key exactly as the README's first column spells it. A family VANTOR_COM running from
// 1 to 8 becomes `VANTOR_COM1` ... `VANTOR_COM8`, so one row stands for all its names.
std::string Quoted(const SettingDef& d) {
  if (!d.first) return std::string("`") + d.name + "`";
  return std::string("`") + d.name + d.first + "` ... `" + d.name + d.last + "`";
}

TEST(SettingsTable, ReadmeTableMatchesTheProgramsTable) {
  auto rows = ReadmeSettingsRows();
  ASSERT_FALSE(rows.empty()) << "no settings table in README.md";
  for (const SettingDef& d : SettingTable()) {
    auto it = rows.find(Quoted(d));
    // This must end the test on failure, since the lines below dereference the iterator.
    ASSERT_NE(it, rows.end()) << SettingTitle(d) << " is missing from README.md";
    EXPECT_EQ(it->second[0], SettingValues(d)) << SettingTitle(d) << ": values";
    EXPECT_EQ(it->second[1], d.fallback) << SettingTitle(d) << ": default";
    // Matched rows are removed so that what remains after the loop is exactly the rows the program
    // does not know.
    rows.erase(it);
  }
  for (const auto& [name, cells] : rows) ADD_FAILURE() << name << " in README.md is no setting";
}

// Plain text out of roff: font changes dropped, escaped minus signs as minus signs, and
// the alternating-font macros (.BI fd: N) joined as they print (fd:N).
std::string ManualText(const std::string& roff) {
  std::string text;
  std::istringstream in(roff);
  std::string line;
  while (std::getline(in, line)) {
    // Two font letters and a blank after the dot mark an alternating macro. The size test comes
    // first so that line[3] exists.
    bool joined = line.size() > 3 && line[0] == '.' && std::string("BIR").find(line[1]) !=
                  std::string::npos && std::string("BIR").find(line[2]) != std::string::npos &&
                  line[3] == ' ';
    std::string out;
    if (joined || line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) {
      std::string args = line.substr(line.find(' ') + 1);
      bool quoted = false;
      for (char c : args) {
        // Quotes group words and are not printed. In .BI fd: N the unquoted blank is dropped,
        // giving fd:N; inside quotes it would stay, and under .B or .I it stays either way.
        if (c == '"') {
          quoted = !quoted;
        } else if (c == ' ' && !quoted) {
          if (!joined) out += ' ';
        } else {
          out += c;
        }
      }
    } else {
      out = line;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\\' && i + 1 < out.size()) {
        char n = out[i + 1];
        // A font change such as \fB is three characters: two are skipped here and the third by the
        // loop's own step.
        if (n == 'f' && i + 2 < out.size()) {
          i += 2;
          continue;
        }
        // \& prints nothing, so it is consumed without output. Any other escape falls through and
        // keeps its backslash.
        if (n == '-' || n == '&' || n == 'e') {
          if (n == '-') text += '-';
          if (n == 'e') text += '\\';
          ++i;
          continue;
        }
      }
      text += out[i];
    }
    text += '\n';
  }
  return text;
}

// The manual page: every setting, its accepted values and its default.
TEST(SettingsTable, ManualPageNamesEverySetting) {
  std::filesystem::path page = SourceRoot() / "man" / "keopager.1";
  ASSERT_TRUE(std::filesystem::exists(page)) << page << " is missing";
  std::string text = ManualText(ReadFile(page));
  for (const SettingDef& d : SettingTable()) {
    // A family is looked up by its first name only, so the page need not spell out the others.
    std::string name = d.first ? std::string(d.name) + d.first : std::string(d.name);
    EXPECT_NE(text.find(name), std::string::npos) << name << " not in the manual page";
    // Each keyword of the values column (the parts in backticks) is there too.
    std::string values = SettingValues(d);
    // Backticks are taken in pairs. In `a`, `b` the first pair is at 0 and 2; moving a to the
    // closing one makes the next search start at 3 and find the opening one at 5, not the text
    // between words.
    for (size_t a = values.find('`'); a != std::string::npos; a = values.find('`', a + 1)) {
      size_t b = values.find('`', a + 1);
      if (b == std::string::npos) break;
      std::string word = values.substr(a + 1, b - a - 1);
      EXPECT_NE(text.find(word), std::string::npos)
          << name << ": \"" << word << "\" not in the manual page";
      a = b;
    }
  }
}

// Covers both ends of a numbered family, one past its end, a family prefix with no suffix, and a
// plain name with an extra letter, which must not match by prefix.
TEST(SettingsTable, EveryNameOfAFamilyFindsItsEntry) {
  struct Case {
    const char* name;
    const char* entry;  // null: not a setting
  };
  for (Case c : {Case{"VANTOR_COM1", "VANTOR_COM"}, Case{"VANTOR_COM8", "VANTOR_COM"},
                 Case{"VANTOR_COM9", nullptr}, Case{"VANTOR_DRIVE_Z", "VANTOR_DRIVE_"},
                 Case{"VANTOR_DRIVE_", nullptr}, Case{"VANTOR_UART", "VANTOR_UART"},
                 Case{"VANTOR_UARTS", nullptr}, Case{"VANTOR_BUILD_DIR", nullptr}}) {
    const SettingDef* d = FindSetting(c.name);
    if (!c.entry) {
      EXPECT_EQ(d, nullptr) << c.name;
    } else {
      ASSERT_NE(d, nullptr) << c.name;
      EXPECT_STREQ(d->name, c.entry);
    }
  }
}

// Every parser on the values at the edges: nothing at all, a lone slash, a lone blank. A
// refusal gives its reason; none may read before the value's first character (the
// sanitizer build catches that).
TEST(SettingsTable, EveryParserJudgesTheShortestValues) {
  for (const SettingDef& d : SettingTable()) {
    for (const char* raw : {"", "/", " "}) {
      std::string value, why;
      // Either verdict is accepted here; only a refusal without a reason fails.
      if (!ParseSetting(d, raw, value, why)) {
        EXPECT_FALSE(why.empty()) << d.name << "=" << raw;
      }
    }
  }
}

TEST(SettingsTable, ValuesInAnyCaseComeOutCanonical) {
  struct Case {
    const char* name;
    const char* given;
    const char* value;  // "" when refused
  };
  // Keywords are folded to one spelling, while paths keep their case: WAV:/tmp/Call.wav becomes
  // wav:/tmp/Call.wav. The path cases rely on /tmp existing and /no/such/dir not existing.
  for (Case c : {Case{"VANTOR_UART", "16550a", "16550A"}, Case{"VANTOR_UART", "8250b", "8250B"},
                 Case{"VANTOR_UART", "16551", ""}, Case{"VANTOR_FOSSIL", "OFF", "off"},
                 Case{"VANTOR_FOSSIL", "no", ""}, Case{"VANTOR_CONSOLE", "Headless", "headless"},
                 Case{"VANTOR_SPEAKER", "WAV:/tmp/Call.wav", "wav:/tmp/Call.wav"},
                 Case{"VANTOR_SPEAKER", "wav:", ""}, Case{"VANTOR_SPEAKER", "None", "none"},
                 Case{"VANTOR_EMS", "0", "0"}, Case{"VANTOR_EMS", "32769", ""},
                 Case{"VANTOR_XMS", "65535", "65535"}, Case{"VANTOR_XMS", "-1", ""},
                 Case{"VANTOR_EMS", "4k", ""}, Case{"VANTOR_LOG", "SYSLOG", "syslog"},
                 Case{"VANTOR_LOG", "/var/log/Door.log", "/var/log/Door.log"},
                 Case{"VANTOR_WATCH", "OFF", "off"},
                 Case{"VANTOR_WATCH", "/tmp/node1.sock", "/tmp/node1.sock"},
                 Case{"VANTOR_WATCH", "/no/such/dir/node1.sock", ""},
                 Case{"VANTOR_WATCH", "/tmp/", "/tmp/"},
                 Case{"VANTOR_WATCH", "/no/such/dir/", ""},
                 Case{"VANTOR_SCREEN_DUMP", "/tmp/screen.txt", "/tmp/screen.txt"},
                 Case{"VANTOR_SCREEN_DUMP", "/tmp", ""},
                 Case{"VANTOR_DRIVE_D", "/", "/"}, Case{"VANTOR_DRIVE_D", "/no/such/dir", ""}}) {
    setenv(c.name, c.given, 1);
    // Unloading after the variable is set makes the lookup below judge this case's value, not one
    // kept from the case before.
    UnloadSettings();
    size_t errors = MachineSettingErrors().size();
    EXPECT_EQ(GetSetting(c.name), c.value) << c.name << "=" << c.given;
    // The list is only compared by growth, since earlier cases leave entries in it: a refused
    // value, expected as "", adds one, and an accepted value adds none.
    EXPECT_EQ(MachineSettingErrors().size(), errors + (*c.value ? 0 : 1)) << c.given;
    unsetenv(c.name);
  }
}

TEST(SettingsTable, ARefusalAtPowerOnIsToldOnce) {
  setenv("VANTOR_UART", "16451", 1);
  size_t errors = MachineSettingErrors().size();
  LoadSettings();
  EXPECT_EQ(GetSetting("VANTOR_UART"), "");
  EXPECT_EQ(GetSetting("VANTOR_UART"), "");
  // The count was taken before loading, so one new entry covers the load and both lookups
  // together.
  EXPECT_EQ(MachineSettingErrors().size(), errors + 1);
  unsetenv("VANTOR_UART");
  // Unloading after the variable is gone keeps the refused value from reaching later tests.
  UnloadSettings();
}

TEST(SettingsTable, ProblemLineEscapesAndCutsTheValue) {
  EXPECT_EQ(SettingProblemLine("VANTOR_UART", "16551", "unknown UART type"),
            "VANTOR_UART=16551: unknown UART type");
  // Unprintable bytes become \x and two hex digits, and a backslash is doubled so that it cannot
  // be mistaken for the start of such an escape.
  EXPECT_EQ(SettingProblemLine("VANTOR_CONSOLE", std::string("t\x1b[2J\\\xff", 7), "x"),
            "VANTOR_CONSOLE=t\\x1b[2J\\\\\\xff: x");
  std::string line = SettingProblemLine("VANTOR_LOG", std::string(500, 'a'), "why");
  EXPECT_EQ(line, "VANTOR_LOG=" + std::string(60, 'a') + "...: why");
  // A reason that quotes the long value cuts it too, and what is accepted still follows.
  std::string m(500, 'm');
  // The copy inside the reason keeps 59 characters where the value itself keeps 60, and the
  // closing quote and the text after it survive.
  EXPECT_EQ(SettingProblemLine("VANTOR_COM1", m, "unknown line \"" + m + "\"; accepted: stdio"),
            "VANTOR_COM1=" + std::string(60, 'm') + "...: unknown line \"" + std::string(59, 'm') +
                "...\"; accepted: stdio");
  // So does one quoting a value of many short words; the line keeps its end.
  std::string words;
  // Each group is three bytes but prints as six characters, so 150 of them would take 900 uncut,
  // and the reason would repeat them. The limit of 600 below therefore holds only if both copies
  // are cut.
  for (int i = 0; i < 150; ++i) words += "w\xff ";
  line = SettingProblemLine("VANTOR_COM1", words, "unknown line \"" + words + "\"; accepted: stdio");
  EXPECT_LT(line.size(), 600u) << line;
  EXPECT_EQ(line.compare(0, 30, "VANTOR_COM1=w\\xff w\\xff w\\xff "), 0) << line;
  EXPECT_EQ(line.substr(line.size() - 17), "; accepted: stdio") << line;
}

TEST(SettingsTable, LineValuesAreCheckedByTheirFormWithoutOpening) {
  struct Case {
    const char* given;
    const char* value;   // "" when refused
    const char* reason;  // part of the refusal
  };
  for (Case c : {Case{"STDIO,Telnet", "stdio,telnet", ""},
                 Case{"TTY:/dev/ttyUSB0,CP437", "tty:/dev/ttyUSB0,cp437", ""},
                 Case{"Listen:2323,TELNET,UTF8,VT", "listen:2323,telnet,utf8,vt", ""},
                 // A port nobody listens on: only the form is checked here.
                 Case{"tcp:127.0.0.1:1", "tcp:127.0.0.1:1", ""},
                 Case{"fd:987654", "fd:987654", ""}, Case{"fd:x1", "", "not a descriptor number"},
                 // Without telnet, auto asks the terminal itself.
                 Case{"FD:3,AUTO", "fd:3,auto", ""},
                 Case{"stdio,ssh", "", "unknown option"}, Case{"modem", "", "unknown line"},
                 Case{"tcp:23", "", "HOST:PORT"}}) {
    setenv("VANTOR_COM3", c.given, 1);
    UnloadSettings();
    size_t errors = MachineSettingErrors().size();
    EXPECT_EQ(GetSetting("VANTOR_COM3"), c.value) << c.given;
    if (!*c.value) {
      // Ends the test when no error was added, because back() needs an entry and must be the one
      // this case produced.
      ASSERT_EQ(MachineSettingErrors().size(), errors + 1) << c.given;
      EXPECT_NE(MachineSettingErrors().back().find(c.reason), std::string::npos)
          << MachineSettingErrors().back();
    }
    unsetenv("VANTOR_COM3");
  }
}

}  // namespace
}  // namespace machine

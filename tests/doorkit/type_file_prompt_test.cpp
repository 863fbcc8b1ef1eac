// The sysop's file prompt on the bar: the path typed at the local keyboard, its limits and
// keys, and the file shown to the caller with the More prompt.
#include "doorkit/type_file_prompt.h"

#include "doorkit/status_bar.h"
#include "host_dir_fixture.h"

namespace {

class TypeFilePromptTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    FakeLine::Install();
    CrtClrScr();
  }
  static void Keys(const std::string& s) {
    for (char c : s) PressKey(uint8_t(c));
  }
  // A file whose full path has exactly n characters.
  std::string FileWithPathLength(size_t n, const std::string& body) {
    std::string base = dir_ + "/";
    EXPECT_LT(base.size() + 1, n);
    std::string path = base + std::string(n - base.size(), 'F');
    std::ofstream(path) << body;
    return path;
  }
};

TEST_F(TypeFilePromptTest, TypedPathIsShownToTheCallerAndTheBarComesBack) {
  std::string path = FileWithPathLength(40, "line one\r\nline two\r\n");
  ShowBarPage(5);
  std::string r1 = Row(1), r2 = Row(2);
  Keys(path + "\r");
  TypeFilePrompt();
  EXPECT_EQ(FakeLine::sent, "\r\nline one\r\nline two\r\n");
  EXPECT_EQ(Row(1), r1);
  EXPECT_EQ(Row(2), r2);
}

TEST_F(TypeFilePromptTest, PathKeysAndLimits) {
  std::string p76 = FileWithPathLength(76, "long\r\n");
  std::string p40 = FileWithPathLength(40, "forty\r\n");
  std::string pH = p40.substr(0, 39) + "H";  // reached with an arrow key's scan code
  std::ofstream(pH) << "arrow\r\n";
  struct Case {
    const char* name;
    std::string keys;  // "\x01" stands for the Up key (0, then scan 0x48)
    std::string shown;
  } cases[] = {
      {"only 76 characters are kept", p76 + "XXXX\r", "long"},
      {"backspace removes the last character", p40 + "Z\b\r", "forty"},
      {"control keys are ignored", p40.substr(0, 10) + "\x02\x06" + p40.substr(10) + "\r",
       "forty"},
      {"escape shows nothing", p40 + "\x1b", ""},
      {"a name that is no file shows nothing", p40 + ".ASC\r", ""},
      {"an extended key adds its scan code", p40.substr(0, 39) + "\x01\r", "arrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearKeys();
    for (char ch : c.keys) {
      if (ch == '\x01')
        PressKey(0, 0x48);
      else
        PressKey(uint8_t(ch));
    }
    FakeLine::sent.clear();
    TypeFilePrompt();
    EXPECT_EQ(FakeLine::sent, c.shown.empty() ? "" : "\r\n" + c.shown + "\r\n");
  }
}

TEST_F(TypeFilePromptTest, PromptAndFieldOnTheBarWithoutAPageToRestore) {
  Keys("ab\b");
  PressKey(27);
  TypeFilePrompt();
  // No page was shown before: the prompt stays.
  std::string r1 = Row(1), r2 = Row(2);
  EXPECT_EQ(r1.substr(0, 2), (std::string{' ', char(196)}));
  EXPECT_NE(r1.find("[ Enter path + filename to display or Esc to quit ]"), std::string::npos);
  EXPECT_EQ(r2.substr(0, 2), " [");
  // The typed "a" stays, the erased "b" is a dot again.
  EXPECT_EQ(r2.substr(2, 3), (std::string{'a', char(250), char(250)}));
  EXPECT_EQ(r2.substr(2 + 76, 1), "]");
  EXPECT_EQ(AttrAt(4, 2), uint8_t(0x70 | 4));
  EXPECT_EQ(FakeLine::sent, "");
}

TEST_F(TypeFilePromptTest, CallerKeysAreNotReadWhileTheSysopTypes) {
  std::string path = FileWithPathLength(30, "x\r\n");
  FakeLine::Type("caller");
  Keys(path + "\r");
  TypeFilePrompt();
  EXPECT_EQ(FakeLine::incoming.size(), 6u);
}
}  // namespace

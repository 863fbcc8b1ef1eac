// Screen files: which form is shown, how lines and Ctrl-Z end, the More prompt per page
// length, "n" cutting the display short with everything queued discarded.
#include "doorkit/screen_files.h"

#include "doorkit/drop_files.h"

#include "host_dir_fixture.h"

namespace {

const std::string E = "\x1b";
const std::string kPrompt = E + "[sMore [Y/n] >";
const std::string kResume = E + "[u";

bool g_output_flushed = false;

class ScreenFilesTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    FakeLine::Install();
    g_output_flushed = false;
    PortOps.FlushBuffers = [](PortRec*, bool in, bool out) {
      if (in) FakeLine::incoming.clear();
      if (out) g_output_flushed = true;
    };
    DoorInfo.SetU16(di::kPageLength, 24);
  }
  // Shows dir/name and returns what the caller received.
  std::string Show(const std::string& name, bool more) {
    FakeLine::sent.clear();
    ShowFile(ShortStr(dir_ + "\\" + name), more);
    EXPECT_EQ(machine::DosOpenFileCount(), 0) << "the file is closed again";
    return FakeLine::sent;
  }
  static std::string Lines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
  }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
};

TEST_F(ScreenFilesTest, FormChosenByAnsiSetting) {
  struct Case {
    std::vector<std::string> files;
    bool ansi;
    std::string name;
    std::string shown;  // the file's content, empty: nothing shown
  } cases[] = {
      {{"WELCOME.ANS", "WELCOME.ASC"}, true, "WELCOME", "WELCOME.ANS"},
      {{"WELCOME.ANS", "WELCOME.ASC"}, false, "WELCOME", "WELCOME.ASC"},
      {{"WELCOME.ANS"}, false, "WELCOME", ""},
      {{"WELCOME.ASC"}, true, "WELCOME", "WELCOME.ASC"},
      {{"WELCOME", "WELCOME.ANS"}, true, "WELCOME", "WELCOME"},  // the exact name first
      {{"WELCOME.ANS"}, false, "WELCOME.ANS", "WELCOME.ANS"},
      {{"welcome.ans"}, true, "WELCOME", "welcome.ans"},  // DOS names ignore case
      {{}, true, "WELCOME", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
    for (const std::string& f : c.files) WriteFile(f, f + "\r\n");
    DoorState.AnsiOn = c.ansi;
    std::string want = c.shown.empty() ? "" : c.shown + "\r\n";
    EXPECT_EQ(Show(c.name, false), want) << c.name << (c.ansi ? " with ANSI" : " without");
  }
  // A directory of the name is no screen file.
  ASSERT_EQ(mkdir(PathOf("MENU").c_str(), 0755), 0);
  WriteFile("MENU.ASC", "plain\r\n");
  EXPECT_EQ(Show("MENU", false), "plain\r\n");
}

TEST_F(ScreenFilesTest, BytesAndLineEnds) {
  const struct {
    std::string file, sent;
  } rows[] = {
      {"ab\r\ncd\r\n", "ab\r\ncd\r\n"},
      {"ab\r\ncd", "ab\r\ncd\r\n"},  // a last line without CR LF still ends with one
      {"ab\x1a" "cd\r\nef", "ab\r\n"},  // Ctrl-Z ends the file
      {"ab\r\n\x1a" "cd", "ab\r\n"},
      {"\x1a" "cd", ""},
      {"a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},  // an empty line goes as its own bytes
      {"a\rb", "a\r\nb\r\n"},                // a CR alone ends a line too
      {"|07 @USERNAME@ @X0F\r\n", "|07 @USERNAME@ @X0F\r\n"},  // nothing is translated
      {E + "[1;31mred" + E + "[0m\r\n", E + "[1;31mred" + E + "[0m\r\n"},
      {"", ""},
      // Across the reader's 128-byte buffers: a line end split between two, a Ctrl-Z
      // opening the second, a line longer than one.
      {std::string(127, 'a') + "\r\nb", std::string(127, 'a') + "\r\nb\r\n"},
      {std::string(127, 'a') + "\r\r\n", std::string(127, 'a') + "\r\n\r\n\r\n"},
      {std::string(128, 'a') + "\x1a" "b", std::string(128, 'a') + "\r\n"},
      {std::string(300, 'a') + "\r\n", std::string(300, 'a') + "\r\n"},
  };
  DoorState.AnsiOn = true;
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, "Sam");
  for (const auto& r : rows) {
    WriteFile("T.ASC", r.file);
    EXPECT_EQ(Show("T", true), r.sent) << r.file;
  }
}

// A DOOR32.SYS has no screen length: the record's field is not used, and a caller whose
// client told no window size gets a terminal's 24 lines.
TEST_F(ScreenFilesTest, Door32CallWithoutWindowSizeTakes24Lines) {
  WriteFile("LONG.ASC", Lines(1, 30));
  DoorState.DropFileKind = uint8_t(DropKind::kDoor32);
  DoorState.LocalMode = false;
  DoorInfo.SetByte(di::kComPort, 1);
  DoorInfo.SetU16(di::kPageLength, 0);
  FakeLine::Type("y");
  EXPECT_EQ(Show("LONG", true), Lines(1, 23) + kPrompt + kResume + Lines(24, 30));
}

TEST_F(ScreenFilesTest, MorePromptPerPageLength) {
  WriteFile("LONG.ASC", Lines(1, 50));
  struct Case {
    uint16_t pageLength;
    bool more;
    std::vector<int> promptsAfter;  // line numbers
  } cases[] = {
      {24, true, {23, 46}},
      {24, false, {}},
      {0, true, {}},  // 0 never prompts
      {26, true, {25, 50}},  // the last line can be followed by a prompt too
      {300, true, {}},  // more than the counter can count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page length " << c.pageLength << (c.more ? "" : ", no more"));
    DoorInfo.SetU16(di::kPageLength, c.pageLength);
    FakeLine::incoming.clear();
    FakeLine::Type(std::string(c.promptsAfter.size(), 'y'));
    std::string want;
    int from = 1;
    for (int at : c.promptsAfter) {
      want += Lines(from, at) + kPrompt + kResume;
      from = at + 1;
    }
    want += Lines(from, 50);
    EXPECT_EQ(Show("LONG", c.more), want);
    EXPECT_TRUE(FakeLine::incoming.empty());
  }
  // Page length 2 prompts after every counted line; an empty line is not counted.
  DoorInfo.SetU16(di::kPageLength, 2);
  WriteFile("SHORT.ASC", "a\r\n\r\nb\r\n");
  FakeLine::Type("  ");
  EXPECT_EQ(Show("SHORT", true), "a\r\n" + kPrompt + kResume + "\r\nb\r\n" + kPrompt + kResume);
  // Page length 1 prompts after every line, and any key but N goes on.
  DoorInfo.SetU16(di::kPageLength, 1);
  WriteFile("THREE.ASC", Lines(1, 3));
  FakeLine::Type("\r x");
  EXPECT_EQ(Count(Show("THREE", true), kPrompt), 3);
}

TEST_F(ScreenFilesTest, NoStopsAndDiscardsQueuedOutputAndInput) {
  WriteFile("LONG.ASC", Lines(1, 50));
  for (const char* answer : {"n", "N"}) {
    g_output_flushed = false;
    FakeLine::incoming.clear();
    FakeLine::Type(std::string(answer) + "typed ahead");
    EXPECT_EQ(Show("LONG", true), Lines(1, 23) + kPrompt + "\r\n") << answer;
    EXPECT_TRUE(g_output_flushed);
    EXPECT_TRUE(FakeLine::incoming.empty());
  }
}

TEST_F(ScreenFilesTest, FlushesEmptyBothInputsAndTheCallersOutput) {
  PressKey('k', 0x25);
  FakeLine::Type("abc");
  FlushAll();
  EXPECT_TRUE(g_output_flushed);
  EXPECT_TRUE(FakeLine::incoming.empty());
  EXPECT_EQ(machine::PeekW(machine::kBdaKbdHead), machine::PeekW(machine::kBdaKbdTail));
  // Local: the port is left alone.
  g_output_flushed = false;
  FakeLine::Type("abc");
  DoorState.LocalMode = true;
  FlushAll();
  EXPECT_FALSE(g_output_flushed);
  EXPECT_EQ(FakeLine::incoming.size(), 3u);
}

// A display cut off by a lost carrier, or a file another node keeps to itself, shows
// nothing more and leaves nothing open; the door itself goes on.
TEST_F(ScreenFilesTest, LostCarrierAndLockedFiles) {
  WriteFile("LONG.ASC", Lines(1, 50));
  FakeLine::carrier = false;
  EXPECT_EQ(Show("LONG", true), "");
  FakeLine::carrier = true;
  {
    OtherNode other(dir_ + "\\LONG.ASC", 0x12);
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(Show("LONG", false), "");
  }
  {
    OtherNode other(dir_ + "\\LONG.ASC", 0x22);  // a writer that lets readers in
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(Show("LONG", false), Lines(1, 50));
  }
}

}  // namespace

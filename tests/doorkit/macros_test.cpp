// @NAME@ macros: the value of every macro, the scan rules, and the CONFER.CFG and BBS.DAT
// lookups, including files that are missing, short or held by another node.
#include "doorkit/macros.h"

#include "doorkit/output.h"
#include "host_dir_fixture.h"
#include "textutil/format.h"

namespace {

const std::string E = "\x1b";

class MacrosTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    DoorInfo.SetStr(di::kUserName, di::kUserNameSize, "Sam Caller");
    DoorInfo.SetStr(di::kLocation, di::kLocationSize, "Springfield");
    DoorInfo.SetStr(di::kPhoneNr, di::kPhoneNrSize, "555-0123");
    DoorInfo.SetStr(di::kLastTime, di::kLastTimeSize, "21:14");
    DoorInfo.SetStr(di::kLastDate, di::kLastDateSize, "01-04-97");
    DoorInfo.SetU16(di::kSecLevel, 65535);
    DoorInfo.SetU16(di::kLastConf, 40000);
    DoorInfo.SetU16(di::kMsgPosted, 12);
    DoorInfo.SetU16(di::kMsgReceived, 30);
    DoorInfo.SetU16(di::kUploads, 3);
    DoorInfo.SetU16(di::kDownloads, 17);
    DoorInfo.SetU16(di::kRatio, 10);
    DoorInfo.SetU16(di::kRatioType, 2);
    DoorInfo.SetU16(di::kComputerType, 1);
    DoorInfo.SetU16(di::kTimeDay, 90);
    DoorInfo.SetU16(di::kTopUpCps, 1600);
    DoorInfo.SetU16(di::kTopDownCps, 3400);
    DoorInfo.SetU32(di::kDownBytesDay, 0xFFFFFFFF);
    DoorInfo.SetU32(di::kUpBytes, 245760);
    DoorInfo.SetU32(di::kDownBytes, 0x80000000);
    DoorInfo.SetU16(di::kCalls, 42);
    DoorInfo.SetI16(di::kTimeLeft, -5);
    DoorInfo.SetByte(di::kNodeNumber, 3);
    DoorInfo.SetU32(di::kBaudRate, 14400);
    BbsConfig.SetStr(bc::kBoardName, bc::kBoardNameSize, "Vantor BBS");
    BbsConfig.SetStr(bc::kSysopName, bc::kSysopNameSize, "The Sysop");
    BbsConfig.SetStr(bc::kBbsLocation, bc::kBbsLocationSize, "Shelbyville");
    BbsConfig.SetStr(bc::kComputerTypeNames + 16, bc::kComputerTypeNameSize, "IBM AT");
  }

  static std::string Expand(const std::string& in) {
    ShortStr s(in);
    ExpandMacros(s);
    return s.Str();
  }

  // CONFER.CFG with one record per name; the directory is in use for every second one.
  void WriteConferences(const std::vector<std::string>& names) {
    Bytes all;
    for (size_t i = 0; i < names.size(); ++i) {
      Bytes r = Pattern(cf::kRecordSize, uint8_t(i));
      PutStr(r, 0, names[i]);
      PutStr(r, 17, "C:\\MSG\\" + names[i] + "\\");
      r[691] = i % 2 == 0;
      all.insert(all.end(), r.begin(), r.end());
    }
    WriteFile("CONFER.CFG", all);
  }
  void WriteBbsDat(uint32_t total, uint16_t today, size_t size = bd::kRecordSize) {
    Bytes b = Pattern(size, 77);
    if (size >= bd::kRecordSize) {
      PutLe(b, 0, total, 4);
      PutLe(b, 17, today, 2);
    }
    WriteFile("BBS.DAT", b);
  }
};

TEST_F(MacrosTest, EveryMacroValue) {
  WriteBbsDat(0xFFFFFFFE, 65535);
  WriteConferences({"Main", "Games"});
  DoorInfo.SetByte(di::kConfNumber, 2);
  DoorState.LocalMode = true;
  const struct {
    const char* macro;
    std::string value;
  } rows[] = {
      {"@USERNAME@", "Sam Caller"},     {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "Vantor BBS"},    {"@SYSOP@", "The Sysop"},
      {"@BBSLOCATION@", "Shelbyville"}, {"@KITVERSION@", "2.67"},
      {"@SECLEVELS@", "65535"},         {"@PHONENR@", "555-0123"},
      {"@LASTTIME@", "21:14"},          {"@LASTDATE@", "01-04-97"},
      {"@LASTCONF@", "40000"},          {"@MPOSTED@", "12"},
      {"@MRECIVED@", "30"},             {"@UPS@", "3"},
      {"@DOWNS@", "17"},                {"@RATIO@", "10"},
      {"@RATIOTYPE@", "bytes only"},    {"@COMPUTERTYPE@", "IBM AT"},
      {"@TIMEDAY@", "90"},              {"@TOPUPCPS@", "1600"},
      {"@TOPDOWNCPS@", "3400"},         {"@DOWNBDAY@", "-1"},
      {"@UPK@", "245760"},              {"@DOWNK@", "-2147483648"},
      {"@CONFNAME@", "Games"},          {"@CALLS@", "42"},
      {"@TIMELEFT@", "-5"},             {"@NODENR@", "3"},
      {"@TOTALSCALLS@", "-2"},          {"@TODAYCALLS@", "65535"},
      {"@BAUD@", "Local"},              {"@MOREOFF@", ""},
      {"@MOREON@", ""},                 {"@CLREOL@", E + "[0K"},
      {"@DATE@", DateStr('M').Str()},   {"@TIME@", TimeStr('E').Str()},
  };
  for (const auto& r : rows) EXPECT_EQ(Expand(std::string("<") + r.macro + ">"), "<" + r.value + ">") << r.macro;
  DoorState.LocalMode = false;
  EXPECT_EQ(Expand("@BAUD@"), "14400");
  EXPECT_EQ(Expand("@date@"), DateStr('M').Str());

  const struct {
    uint16_t type;
    const char* text;
  } ratios[] = {{0, "files+bytes"}, {1, "files only"}, {2, "bytes only"}, {3, "disabled"}, {4, ""}};
  for (const auto& r : ratios) {
    DoorInfo.SetU16(di::kRatioType, r.type);
    EXPECT_EQ(Expand("@RATIOTYPE@"), r.text) << r.type;
  }
  // An index past the names the configuration holds shows nothing.
  for (uint16_t t : {uint16_t(0), uint16_t(35), uint16_t(65535)}) {
    DoorInfo.SetU16(di::kComputerType, t);
    EXPECT_EQ(Expand("@COMPUTERTYPE@"), "") << t;
  }
}

TEST_F(MacrosTest, ScanRules) {
  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, "Joe@Home @SYSOP@");
  const struct {
    std::string in, out;
  } rows[] = {
      {"Hello @username@!", "Hello Joe@Home @SYSOP@!"},  // a value is never scanned again
      {"@UserName@ and @SYSOP@", "Joe@Home @SYSOP@ and The Sysop"},
      {"@X0FHi @USERNAME@", "@X0FHi @USERNAME@"},  // an unknown name ends the scan
      {"a@b @SYSOP@", "a@b @SYSOP@"},
      {"@SYSOP@ @SYSOP@", "The Sysop The Sysop"},
      {"@CLREOL@x@CLREOL@", E + "[0Kx@CLREOL@"},  // only the first, in capitals
      {"@clreol@", "@clreol@"},
      {"@BOARDNAME", "@BOARDNAME"},
      {"@", "@"},
      {"@@SYSOP@", "@@SYSOP@"},
      {"@MOREON@@MOREOFF@x", "x"},
      // The name is looked for in at most 21 characters after the "@".
      {std::string(1, '@') + std::string(21, 'A') + "@SYSOP@",
       std::string(1, '@') + std::string(21, 'A') + "@SYSOP@"},
      {"@SYSOP", "@SYSOP"},
  };
  for (const auto& r : rows) EXPECT_EQ(Expand(r.in), r.out) << r.in;

  DoorInfo.SetStr(di::kUserName, di::kUserNameSize, std::string(25, 'N'));
  EXPECT_EQ(Expand("@USERNAME@, welcome"), std::string(25, 'N') + ", welcome");
  // The expanded text is cut at 255.
  std::string in = std::string(240, '.') + "@USERNAME@ tail";
  EXPECT_EQ(Expand(in), (std::string(240, '.') + std::string(25, 'N')).substr(0, 255));
}

TEST_F(MacrosTest, ClsClearsBeforeTheTextIsSent) {
  FakeLine::Install();
  DoorState.AnsiOn = true;
  DoorWrite("Line @CLS@text");
  EXPECT_EQ(FakeLine::sent, E + "[2JLine text");
}

TEST_F(MacrosTest, ConferenceLookups) {
  WriteConferences({"Main", "Programming", "Games", "Sysops", "Fifth"});
  struct Case {
    uint8_t conf;
    const char* name;
    const char* msgDir;
  } cases[] = {
      {0, "Main", "C:\\MSG\\Main\\MSGBASE\\"},
      {1, "Main", "C:\\MSG\\Main\\MSGBASE\\"},
      {2, "Programming", "NODIR"},  // its directory is not in use
      {5, "Fifth", "C:\\MSG\\Fifth\\MSGBASE\\"},
      {201, "Fifth", "C:\\MSG\\Fifth\\MSGBASE\\"},  // no lookup: the last one stays
      {6, "", "NODIR"},   // no such record: no name rather than the last one
      {200, "", "NODIR"},
      {3, "Games", "C:\\MSG\\Games\\MSGBASE\\"},
  };
  for (const Case& c : cases) {
    DoorInfo.SetByte(di::kConfNumber, c.conf);
    EXPECT_EQ(Expand("@CONFNAME@"), c.name) << int(c.conf);
    EXPECT_EQ(ConfMsgDir, c.msgDir) << int(c.conf);
  }
  EXPECT_EQ(machine::DosOpenFileCount(), 0);

  // A file another node holds exclusively, or none at all: the last name, "NODIR".
  {
    OtherNode other(dir_ + "\\CONFER.CFG", 0x12);
    ASSERT_TRUE(other.opened());
    DoorInfo.SetByte(di::kConfNumber, 5);
    EXPECT_EQ(Expand("@CONFNAME@"), "Games");
    EXPECT_EQ(ConfMsgDir, "NODIR");
    EXPECT_EQ(DoorState.OpenTries, 21);
  }
  EXPECT_EQ(Expand("@CONFNAME@"), "Fifth");
  ASSERT_EQ(std::remove(PathOf("CONFER.CFG").c_str()), 0);
  DoorInfo.SetByte(di::kConfNumber, 1);
  EXPECT_EQ(Expand("@CONFNAME@"), "Fifth");
  EXPECT_EQ(ConfMsgDir, "NODIR");

  // A record cut short by the end of the file is no record.
  Bytes part(cf::kRecordSize + 100, 0);
  PutStr(part, cf::kRecordSize, "Cut");
  WriteFile("CONFER.CFG", part);
  DoorInfo.SetByte(di::kConfNumber, 2);
  EXPECT_EQ(Expand("@CONFNAME@"), "");
  EXPECT_EQ(ConfMsgDir, "NODIR");
}

TEST_F(MacrosTest, CallCountersReadAfreshEveryTime) {
  WriteBbsDat(12345, 17);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "12345/17");
  WriteBbsDat(12346, 18);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "12346/18");
  // Unreadable: too short, held exclusively by another node, missing. The counters show
  // 0 and nothing stays open.
  WriteBbsDat(0, 0, bd::kRecordSize - 1);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  WriteBbsDat(500, 5);
  {
    OtherNode other(dir_ + "\\BBS.DAT", 0x12);
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  }
  EXPECT_EQ(Expand("@TOTALSCALLS@"), "500");
  // A reader on another node does not stop the lookup (deny-write lets readers in).
  {
    OtherNode other(dir_ + "\\BBS.DAT", 0x40);
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(Expand("@TODAYCALLS@"), "5");
  }
  ASSERT_EQ(std::remove(PathOf("BBS.DAT").c_str()), 0);
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  EXPECT_EQ(machine::DosOpenFileCount(), 0);
}

}  // namespace

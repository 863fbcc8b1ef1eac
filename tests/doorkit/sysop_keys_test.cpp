// The sysop's hot keys driven through the key wait: their effect on the caller record, the
// time limit and the bar, chat from both sides, quit, hang-up, lockout and garbage.
#include "doorkit/sysop_keys.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <vector>

#include "comm/modem.h"
#include "comm/timers.h"
#include "doorkit/exit_handler.h"
#include "doorkit/status_bar.h"
#include "shell/env.h"
#include "host_dir_fixture.h"
#include "machine/dos/paths.h"
#include "edge/speaker_devices.h"
#include "textutil/format.h"

namespace {

constexpr uint8_t kShift = 0x02;  // left Shift held
constexpr uint8_t kBarAttr = 0x70;  // BarTextColor 0 on BarBackColor 15 (grey behind)

// Counts DTR drops on the fake line: a hang-up drops DTR once.
int g_dtr_drops = 0;

class SysopKeysTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    CrtClrScr();
    g_dtr_drops = 0;
  }
  void InstallLine() {
    FakeLine::Install();
    PortOps.SetModemLines = [](PortRec* p, bool dtr, bool rts) {
      if (!dtr && (p->modemControl & 1)) ++g_dtr_drops;
      p->modemControl = uint8_t((dtr ? 1 : 0) | (rts ? 2 : 0));
    };
    FakeLine::port.modemControl = 3;
    CreateModem(DoorState.Modem, &FakeLine::port);
    ASSERT_NE(DoorState.Modem, nullptr);
  }
  void TearDown() override {
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
    HostDirTest::TearDown();
  }
  // Minutes left equal the time limit: the call starts now, with a drop file (so the bar
  // shows the figure) and the limit not enforced (-T), so a limit of 0 does not end it.
  static void StartCallNow() {
    DoorState.DropFileRead = true;
    DoorState.TimeLimitOn = false;
    machine::LocalDateTime now = machine::LocalNow();
    DoorState.StartHour = uint16_t(now.hour);
    DoorState.StartMinute = uint16_t(now.minute);
  }
  // Presses the key and then 'x'; true when the key was taken (the wait delivers 'x').
  static bool Taken(uint8_t scan, uint8_t shift = 0, KeyCode* delivered = nullptr) {
    PressKey(0, scan, shift);
    PressKey('x');
    KeyCode k = WaitKey();
    if (delivered) *delivered = k;
    if (k != 'x') ClearKeys();
    return k == 'x';
  }
  void SetTextDir() {
    BbsConfig.SetStr(bc::kTextFileDir, bc::kTextFileDirSize, ShortStr(dir_) + "/");
  }
};

TEST_F(SysopKeysTest, ShiftedAdjustmentsClampAndRedrawPageTwo) {
  struct Case {
    const char* name;
    uint8_t scan;
    int sec, time;          // before
    int sec_after, time_after;
  } cases[] = {
      {"PgUp", 0x49, 20, 30, 25, 30},      {"PgUp to 255", 0x49, 253, 30, 255, 30},
      {"PgUp from 300", 0x49, 300, 30, 255, 30},
      {"PgDn", 0x51, 20, 30, 15, 30},      {"PgDn to 0", 0x51, 3, 30, 0, 30},
      {"PgDn from 300", 0x51, 300, 30, 0, 30},
      {"Up", 0x48, 20, 30, 20, 31},        {"Up at 999", 0x48, 20, 999, 20, 999},
      {"Down", 0x50, 20, 30, 20, 29},      {"Down at 0", 0x50, 20, 0, 20, 0},
      {"Right", 0x4D, 20, 30, 20, 35},     {"Right to 999", 0x4D, 20, 997, 20, 999},
      {"Left", 0x4B, 20, 30, 20, 25},      {"Left to 0", 0x4B, 20, 3, 20, 0},
  };
  StartCallNow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorInfo.SetSecLevel(uint16_t(c.sec));
    DoorState.TimeLimit = int16_t(c.time);
    ShowBarPage(2);
    ASSERT_TRUE(Taken(c.scan, kShift));
    EXPECT_EQ(DoorInfo.SecLevel(), c.sec_after);
    EXPECT_EQ(DoorState.TimeLimit, c.time_after);
    EXPECT_EQ(Row(1).substr(6, 3), IntToStr(c.sec_after, 3).Str());
    EXPECT_EQ(Row(2).substr(6, 3), IntToStr(c.time_after, 3).Str());
    EXPECT_EQ(AttrAt(7, 1), kBarAttr | 4);
  }
  // Another page shown: the values change, the bar is left alone.
  ShowBarPage(5);
  std::string r1 = Row(1), r2 = Row(2);
  DoorState.TimeLimit = 30;
  ASSERT_TRUE(Taken(0x48, kShift));
  ASSERT_TRUE(Taken(0x49, kShift));
  EXPECT_EQ(DoorState.TimeLimit, 31);
  EXPECT_EQ(DoorInfo.SecLevel(), 25);
  EXPECT_EQ(Row(1), r1);
  EXPECT_EQ(Row(2), r2);
}

TEST_F(SysopKeysTest, UnshiftedKeysReachTheApplication) {
  InstallLine();
  DoorInfo.SetSecLevel(20);
  DoorState.TimeLimit = 30;
  // Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del, and Alt-Z, which has no action.
  for (uint8_t scan : {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x2C}) {
    KeyCode k = 0;
    EXPECT_FALSE(Taken(scan, 0, &k)) << int(scan);
    EXPECT_EQ(k, KeyCode(scan + 0x80));
  }
  EXPECT_EQ(DoorInfo.SecLevel(), 20);
  EXPECT_EQ(DoorState.TimeLimit, 30);
  EXPECT_FALSE(DoorInfo.VipUser());
  EXPECT_FALSE(DoorInfo.KillUser());
  EXPECT_FALSE(DoorState.TallScreen);
  EXPECT_EQ(FakeLine::sent, "");
}

TEST_F(SysopKeysTest, FunctionKeysShowAndRemoveTheBar) {
  for (int n = 1; n <= 9; ++n) {
    ASSERT_TRUE(Taken(uint8_t(0x3B + n - 1)));
    EXPECT_EQ(DoorState.BarPage, n);
    EXPECT_TRUE(DoorState.BarVisible);
  }
  EXPECT_TRUE(Taken(0x44));  // F10
  EXPECT_FALSE(DoorState.BarVisible);
  EXPECT_EQ(CrtWindowTop(), 1);
  EXPECT_TRUE(Taken(0x3D));  // F3 brings it back
  EXPECT_TRUE(DoorState.BarVisible);
  EXPECT_EQ(Row(1).substr(0, 9), " UL Week ");
  EXPECT_EQ(CrtWindowTop(), 3);
}

TEST_F(SysopKeysTest, VipAndKillMarksFollowTheFlagsOnTheirPages) {
  ShowBarPage(1);
  ASSERT_TRUE(Taken(0x52, kShift));  // Shift-Ins
  EXPECT_TRUE(DoorInfo.VipUser());
  EXPECT_EQ(Row(1)[77], char(4));
  EXPECT_EQ(AttrAt(78, 1), kBarAttr | 0x8A);
  ASSERT_TRUE(Taken(0x52, kShift));
  EXPECT_FALSE(DoorInfo.VipUser());
  EXPECT_EQ(Row(1)[77], ' ');
  EXPECT_EQ(AttrAt(78, 1), kBarAttr);

  ShowBarPage(2);
  std::string r1 = Row(1);
  ASSERT_TRUE(Taken(0x52, kShift));  // VIP on page 2: flag only
  EXPECT_TRUE(DoorInfo.VipUser());
  EXPECT_EQ(Row(1), r1);
  ASSERT_TRUE(Taken(0x53, kShift));  // Shift-Del
  EXPECT_TRUE(DoorInfo.KillUser());
  EXPECT_EQ(Row(2)[61], char(4));
  EXPECT_EQ(AttrAt(62, 2), kBarAttr | 0x8C);
  ASSERT_TRUE(Taken(0x53, kShift));
  EXPECT_FALSE(DoorInfo.KillUser());
  EXPECT_EQ(Row(2)[61], ' ');

  ShowBarPage(1);  // the VIP mark set while page 2 was shown appears now
  EXPECT_EQ(Row(1)[77], char(4));
}

TEST_F(SysopKeysTest, CallerAndScreenKeys) {
  InstallLine();
  DoorState.AnsiOn = true;
  ASSERT_TRUE(Taken(0x47, kShift));  // Shift-Home: a bell to the caller
  EXPECT_EQ(FakeLine::sent, "\a");
  FakeLine::sent.clear();
  ASSERT_TRUE(Taken(0x1F));  // Alt-S
  EXPECT_EQ(FakeLine::sent, "\x1b[2J");

  // Shift-End: 50 lines with the bar kept above the window, then back to 25.
  ShowBarPage(5);
  TextAttr = 0x1E;
  ASSERT_TRUE(Taken(0x4F, kShift));
  EXPECT_TRUE(DoorState.TallScreen);
  EXPECT_EQ(CrtScreenRows(), 50);
  EXPECT_EQ(CrtWindowTop(), 3);
  EXPECT_EQ(CrtWindowBottom(), 50);
  EXPECT_EQ(Row(1).substr(0, 6), " Alt: ");
  ASSERT_TRUE(Taken(0x4F, kShift));
  EXPECT_FALSE(DoorState.TallScreen);
  EXPECT_EQ(CrtScreenRows(), 25);
  EXPECT_EQ(CrtWindowBottom(), 25);
  EXPECT_EQ(TextAttr, 0x1E);
  EXPECT_EQ(FakeLine::sent, "\x1b[2J") << "nothing of the bar goes to the caller";
}

TEST_F(SysopKeysTest, ChatShowsBothSidesInTheirColours) {
  InstallLine();
  DoorState.AnsiOn = true;
  SetDefaultColors();
  SetTextDir();
  DoorInfo.SetU16(di::kPageLength, 1);  // the kit's own screens never prompt
  WriteFile("CHATSTART.ANS", "chat on\r\n");
  WriteFile("CHATEND.ANS", "chat off\r\n");
  CrtClrScr();
  // The sysop types "S", Backspace, Enter and "T" (local keys come first); then the
  // caller's "c" and Esc end the chat.
  PressKey('S');
  PressKey(8);
  PressKey(13);
  PressKey('T');
  FakeLine::Type("c\x1b");
  KeyCode altC = 0xAE;
  EXPECT_TRUE(SysopKey(altC));
  const std::string sysop = "\x1b[0;1;33m", caller = "\x1b[0;1;36m";
  EXPECT_EQ(FakeLine::sent, "chat on\r\n" + sysop + "S" + "\x1b[1D " + sysop + "\b" + "\r\n" +
                                sysop + "\r" + sysop + "T" + caller + "c" + caller + "\x1b" +
                                "chat off\r\n");
  // On the local screen: "S" erased, then after the line end "T" in yellow, "c" in cyan.
  EXPECT_EQ(Row(2).substr(0, 1), " ");
  EXPECT_EQ(Row(3).substr(0, 2), "Tc");
  EXPECT_EQ(AttrAt(1, 3), 0x0E);
  EXPECT_EQ(AttrAt(2, 3), 0x0B);
}

TEST_F(SysopKeysTest, SysopsEscapeEndsTheChatToo) {
  InstallLine();
  DoorState.AnsiOn = true;
  SetDefaultColors();
  PressKey('h');
  PressKey(27);
  KeyCode altC = 0xAE;
  EXPECT_TRUE(SysopKey(altC));
  EXPECT_EQ(FakeLine::sent, "\x1b[0;1;33mh\x1b[0;1;33m\x1b");
}

TEST_F(SysopKeysTest, QuitCountsDownAndEndsWithOneWithoutHangingUp) {
  InstallLine();
  DoorState.AnsiOn = true;
  BbsConfig.SetStr(bc::kBoardName, bc::kBoardNameSize, "The Board");
  PressKey(0, 0x10);  // Alt-Q
  int64_t t0 = machine::MonoMs();
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 1);
  EXPECT_GE(machine::MonoMs() - t0, 1000) << "five waits of 200 ms";
  const std::string& out = FakeLine::sent;
  const std::string tail =
      "\x1b[2J\a\r\nThe Sysop is throwing you out of the door!\r\n"
      "Standby as control returns to The Board\r\n5 4 3 2 1 Poff!";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("\x1b[0;1;37m"), 0u) << "white on black first: " << out;
  EXPECT_EQ(g_dtr_drops, 0);
}

TEST_F(SysopKeysTest, HangUpEndsWithZeroAndDropsDtrOnlyWhenRemote) {
  InstallLine();
  PressKey(0, 0x23);  // Alt-H
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(g_dtr_drops, 1);
  DoorState.LocalMode = true;
  PressKey(0, 0x23);
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(g_dtr_drops, 1);
}

TEST_F(SysopKeysTest, LockoutWritesSecurityZeroBackAndHangsUp) {
  InstallLine();
  DoorState.Node = 1;
  Bytes drop(DoorInfoRec::kSize, 0);
  PutLe(drop, di::kSecLevel, 50, 2);
  WriteFile("PCEDOOR.DA1", drop);
  ReadDoorInfo();
  ASSERT_TRUE(DoorState.DropFileRead);
  ASSERT_EQ(DoorInfo.SecLevel(), 50);
  SetTextDir();
  WriteFile("LOCKOUT.ASC", "You are\r\nlocked out.\r\n");
  DoorInfo.SetU16(di::kPageLength, 1);
  rt::ExitProc = DoorExitHandler;
  DoorState.PrevExitProc = nullptr;
  DoorState.StartMode = uint8_t(LastMode);
  PressKey(0, 0x26);  // Alt-L
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(g_dtr_drops, 1);
  EXPECT_NE(FakeLine::sent.find("You are\r\nlocked out.\r\n"), std::string::npos);
  EXPECT_EQ(FakeLine::sent.find("More"), std::string::npos);
  Bytes back = ReadFile("PCEDOOR.DA1");
  ASSERT_EQ(back.size(), DoorInfoRec::kSize);
  EXPECT_EQ(back[di::kSecLevel], 0);
  EXPECT_EQ(back[di::kSecLevel + 1], 0);
}

// A stretch of tone in the recorded speaker output: where it starts and how long it lasts,
// in samples at 44100 Hz.
struct ToneRun {
  size_t start, length;
};

std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& s) {
  std::vector<ToneRun> runs;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] != 0) ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  return runs;
}

// The tone's frequency over n samples from `from`, from its sign changes.
double FrequencyAt(const std::vector<int16_t>& s, size_t from, size_t n) {
  int changes = 0;
  for (size_t i = from + 1; i < from + n; ++i)
    if ((s[i] > 0) != (s[i - 1] > 0)) ++changes;
  return changes / 2.0 / (double(n) / 44100);
}

TEST_F(SysopKeysTest, BeepsAndKillSweepsReachTheSpeaker) {
  std::string wav = PathOf("speaker.wav");
  setenv("VANTOR_SPEAKER", ("wav:" + wav).c_str(), 1);
  machine::SpeakerInit();
  ShowBarPage(1);
  ASSERT_TRUE(Taken(0x52, kShift));  // Shift-Ins: a short beep
  DelayMs(100);
  ASSERT_TRUE(Taken(0x53, kShift));  // Shift-Del setting the mark: falling
  DelayMs(100);
  ASSERT_TRUE(Taken(0x53, kShift));  // and clearing it: rising
  DelayMs(100);
  ASSERT_TRUE(Taken(0x48, kShift));  // Shift-Up: a short beep
  DelayMs(100);
  machine::SpeakerShutdown();
  setenv("VANTOR_SPEAKER", "none", 1);
  machine::SpeakerInit();

  Bytes file = ReadFile("speaker.wav");
  ASSERT_GT(file.size(), 44u);
  std::vector<int16_t> s((file.size() - 44) / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(file[44 + 2 * i] | (file[45 + 2 * i] << 8));
  std::vector<ToneRun> runs = ToneRuns(s);
  ASSERT_EQ(runs.size(), 4u);
  for (size_t beep : {0u, 3u}) {
    SCOPED_TRACE(beep);
    // 5 ms at 200 Hz: one half period up, one down.
    EXPECT_NEAR(double(runs[beep].length), 220.5, 2);
    size_t half = 0;
    while (half < runs[beep].length && s[runs[beep].start + half] > 0) ++half;
    EXPECT_NEAR(double(half), 44100 / 200 / 2, 2);
  }
  const size_t k100ms = 4410;
  for (size_t sweep : {1u, 2u}) {
    SCOPED_TRACE(sweep);
    // 2001 tones of 1 ms each.
    EXPECT_NEAR(double(runs[sweep].length), 2001 * 44.1, 50);
    double first = FrequencyAt(s, runs[sweep].start, k100ms);
    double last = FrequencyAt(s, runs[sweep].start + runs[sweep].length - k100ms, k100ms);
    double high = sweep == 1 ? first : last, low = sweep == 1 ? last : first;
    EXPECT_NEAR(high, 3950, 250);
    EXPECT_NEAR(low, 2050, 150);
  }
}

// The port operations around the sysop's shell, in the order they were called.
std::string g_port_calls;

TEST_F(SysopKeysTest, JumpToDosRunsTheShellWithThePromptAndTheLineQuiet) {
  struct Case {
    bool local;
    const char* calls;
  } cases[] = {{false, "save deactivate restore activate "}, {true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    InstallLine();
    DoorState.LocalMode = c.local;
    g_port_calls.clear();
    PortOps.SavePortState = [](PortRec*, PortSaveArea&) { g_port_calls += "save "; };
    PortOps.DeactivatePort = [](PortRec*, bool v) {
      g_port_calls += v ? "deactivate " : "deactivate-keeping-vector ";
    };
    PortOps.RestorePortState = [](PortRec*, const PortSaveArea&) { g_port_calls += "restore "; };
    PortOps.ActivatePort = [](PortRec*, bool v) {
      g_port_calls += v ? "activate " : "activate-keeping-vector ";
    };
    // The command processor records the prompt it was given.
    std::string prompt = PathOf("prompt.txt");
    WriteFile("SHELL.SH", "#!/bin/sh\nprintf '%s' \"$PROMPT\" > '" + prompt + "'\n");
    chmod(PathOf("SHELL.SH").c_str(), 0755);
    PutEnvVar(ShortStr("COMSPEC=") + machine::DosPathOfLinux(PathOf("SHELL.SH")));
    std::remove(prompt.c_str());
    // Typed ahead on both sides before the shell: gone afterwards.
    PressKey('y');
    FakeLine::Type("abc");
    KeyCode altJ = 0xA4;
    EXPECT_TRUE(SysopKey(altJ));
    EXPECT_EQ(g_port_calls, c.calls);
    Bytes got = ReadFile("prompt.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()),
              "Type \"EXIT\" to return to VANTOR Version 2.67$_$p$g");
    EXPECT_FALSE(CrtKeyPressed());
    if (!c.local) {
      EXPECT_TRUE(FakeLine::incoming.empty());
      EXPECT_EQ(FakeLine::sent, "SysOp has left the building...Thnx for waiting.");
    }
    DisposeModem(DoorState.Modem);
    DoorState.Modem = nullptr;
  }
  PutEnvVar("COMSPEC=");
  PutEnvVar("PROMPT=");
}

TEST_F(SysopKeysTest, GarbageIsEightToTwentyTwoPrintableCharacters) {
  InstallLine();
  std::set<size_t> lengths;
  std::set<uint8_t> bytes;
  std::string first;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SeedGarbage(seed);
    FakeLine::sent.clear();
    ASSERT_TRUE(Taken(0x22));  // Alt-G
    const std::string& out = FakeLine::sent;
    lengths.insert(out.size());
    for (char c : out) bytes.insert(uint8_t(c));
    if (seed == 1) first = out;
  }
  EXPECT_EQ(*lengths.begin(), 8u);
  EXPECT_EQ(*lengths.rbegin(), 22u);
  EXPECT_EQ(*bytes.begin(), 33);
  EXPECT_EQ(*bytes.rbegin(), 254);
  // Pipe and @ codes among the noise go out as they are: every character is its own output.
  EXPECT_TRUE(bytes.count('|') && bytes.count('@'));
  SeedGarbage(1);
  FakeLine::sent.clear();
  ASSERT_TRUE(Taken(0x22));
  EXPECT_EQ(FakeLine::sent, first) << "the same seed gives the same noise";
}
}  // namespace

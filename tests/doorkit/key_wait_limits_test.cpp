// The key wait's limits on the virtual clock: inactivity warning and end with the TIMEOUT
// screen, a fresh period per wait, the caller's time limit and its warning, local mode.
#include <string>

#include "comm/modem.h"
#include "doorkit/key_input.h"
#include "host_dir_fixture.h"
#include "machine/idle.h"

namespace {

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

machine::LocalDateTime At(int hour, int minute, int second = 0) {
  machine::LocalDateTime t;
  t.year = 1997; t.month = 1; t.day = 5; t.dow = 0;
  t.hour = hour; t.minute = minute; t.second = second;
  return t;
}

// Types caller keys at chosen seconds of the virtual clock, from the machine's idle pass.
struct TypeAt {
  int64_t t0 = machine::MonoMs();
  struct Key {
    int64_t ms;
    std::string bytes;
    bool done = false;
  };
  std::vector<Key> keys;
  static void Hook(void* p) {
    TypeAt& s = *static_cast<TypeAt*>(p);
    for (Key& k : s.keys)
      if (!k.done && machine::MonoMs() - s.t0 >= k.ms) {
        k.done = true;
        FakeLine::Type(k.bytes);
      }
  }
  explicit TypeAt(std::vector<Key> k) : keys(std::move(k)) { machine::AddServiceHook(Hook, this); }
  ~TypeAt() { machine::RemoveServiceHook(Hook, this); }
};

class KeyWaitLimitsTest : public HostDirTest {
 protected:
  void SetUp() override {
    HostDirTest::SetUp();
    FakeLine::Install();
    DoorState.AnsiOn = true;
  }
};

TEST_F(KeyWaitLimitsTest, InactivityEndsWithTimeoutScreenAndTheTimeOfDay) {
  machine::UseVirtualClock(At(14, 3, 27));
  BbsConfig.SetStr(bc::kTextFileDir, bc::kTextFileDirSize, ShortStr(dir_) + "/");
  WriteFile("TIMEOUT.ANS", "Too slow!\r\n");
  DoorInfo.SetU16(di::kPageLength, 1);  // the kit's own screens never prompt
  int64_t t0 = machine::MonoMs();
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  int64_t waited = machine::MonoMs() - t0;
  // Whole seconds are counted from ticks, rounded: the end comes within the 180th second,
  // at the tick that first reads 180 s (3269 ticks, 179.55 s), not a slice after it.
  EXPECT_GE(waited, 179000);
  EXPECT_LT(waited, 179600);
  const std::string& out = FakeLine::sent;
  size_t warn = out.find("Warning: Inactivity timeout in 60 sec.");
  size_t screen = out.find("Too slow!\r\n\r\n");
  const std::string at = "VANTOR: Inactivity occured at 14:06:2";
  size_t line = out.find(at);
  ASSERT_NE(warn, std::string::npos) << out;
  ASSERT_NE(screen, std::string::npos) << out;
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_LT(warn, screen);
  EXPECT_LT(screen, line);
  EXPECT_EQ(out.substr(line + at.size()), "6 on Sunday January 5, 1997.");
  EXPECT_TRUE(DoorState.PipeCodes);
  // The same line shows on the local screen in grey.
  std::string screen_text;
  for (int y = 1; y <= 25; ++y) screen_text += Row(y);
  EXPECT_NE(screen_text.find(at + "6 on Sunday"), std::string::npos);
}

TEST_F(KeyWaitLimitsTest, EachWaitStartsAFreshPeriodWithItsOwnWarning) {
  // A key at 150 s ends the first wait after its warning; the second wait warns again at
  // 150 + 120 s and ends the call at 150 + 180 s.
  TypeAt typing({{150000, "a"}});
  EXPECT_EQ(WaitKey(), 'a');
  EXPECT_EQ(Count(FakeLine::sent, "Warning: Inactivity"), 1);
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(Count(FakeLine::sent, "Warning: Inactivity"), 2);
  int64_t total = machine::MonoMs() - typing.t0;
  EXPECT_GE(total, 329000);
  EXPECT_LT(total, 330500);
}

TEST_F(KeyWaitLimitsTest, KeyBeforeTheWarningLeavesNoWarning) {
  TypeAt typing({{119000, "a"}});
  EXPECT_EQ(WaitKey(), 'a');
  EXPECT_EQ(FakeLine::sent, "");
}

TEST_F(KeyWaitLimitsTest, HotKeyAt170SecondsRestartsTheSameWait) {
  // The sysop's F9 at 170 s: the wait that was about to end goes on to 170 + 180 s and
  // warns a second time; the caller's key at 349 s is then delivered.
  TypeAt typing({{349000, "k"}});
  struct F9 {
    int64_t t0;
    bool sent = false;
  } f9{machine::MonoMs()};
  machine::ServiceHook hook = [](void* p) {
    F9& s = *static_cast<F9*>(p);
    if (!s.sent && machine::MonoMs() - s.t0 >= 170000) {
      s.sent = true;
      machine::BiosPushKey(0, 0x43);
    }
  };
  machine::AddServiceHook(hook, &f9);
  KeyCode k = 0;
  int code = ExitCodeOf([&] {
    k = WaitKey();
    throw HaltCalled{-2};
  });
  machine::RemoveServiceHook(hook, &f9);
  EXPECT_EQ(code, -2) << "the wait ended the program";
  EXPECT_EQ(k, 'k');
  EXPECT_EQ(DoorState.BarPage, 9);
  EXPECT_EQ(Count(FakeLine::sent, "Warning: Inactivity"), 2);
}

TEST_F(KeyWaitLimitsTest, TwoMinuteWarningOncePerRunThenExpiry) {
  machine::UseVirtualClock(At(10, 0));
  DoorState.DropFileRead = true;
  DoorState.StartHour = 10;
  DoorState.StartMinute = 0;
  DoorState.TimeLimit = 3;
  DoorState.IdleLimitSecs = 1000;
  DoorState.IdleWarnSecs = 1000;
  // 10:01 leaves 2 minutes: one warning, and no second one in the next wait.
  TypeAt typing({{61000, "a"}, {62000, "b"}});
  EXPECT_EQ(WaitKey(), 'a');
  EXPECT_EQ(WaitKey(), 'b');
  const std::string m = "Warning: Less then 2 minutes remaining for this call.";
  EXPECT_EQ(FakeLine::sent, "\x1b[1A\a\a" + m + "\x1b[1B\x1b[" + std::to_string(m.size()) + "D");
  // At 10:03 nothing is left: grey, a line end, the message, hang-up, exit code 0.
  FakeLine::sent.clear();
  int64_t t0 = machine::MonoMs();
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(machine::LocalNow().minute, 3);
  EXPECT_LT(machine::MonoMs() - t0, 120000);
  EXPECT_EQ(FakeLine::sent,
            "\x1b[0;37m\x1b[40m\r\nYour time limit has expired, please call back tomorrow.");
}

TEST_F(KeyWaitLimitsTest, TimeTakenAwayPastTwoMinutesGivesNoWarning) {
  // Six minutes left; the sysop's Shift-Left leaves one: no two-minute warning, and the
  // call ends when the clock minute turns.
  machine::UseVirtualClock(At(10, 0));
  DoorState.DropFileRead = true;
  DoorState.StartHour = 10;
  DoorState.StartMinute = 0;
  DoorState.TimeLimit = 6;
  DoorState.IdleLimitSecs = 1000;
  DoorState.IdleWarnSecs = 1000;
  PressKey(0, 0x4B, 0x01);
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  EXPECT_EQ(DoorState.TimeLimit, 1);
  EXPECT_EQ(FakeLine::sent.find("Warning: Less"), std::string::npos);
  EXPECT_NE(FakeLine::sent.find("Your time limit has expired"), std::string::npos);
  EXPECT_EQ(machine::LocalNow().minute, 1);
}

TEST_F(KeyWaitLimitsTest, LimitAlreadyUsedUpEndsAtTheFirstPass) {
  struct Case {
    int limit;
    bool on, drop;
    bool ends;
  } cases[] = {{0, true, true, true},    {-5, true, true, true}, {-5, false, true, false},
               {-5, true, false, false}, {1, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    machine::UseVirtualClock(At(10, 0));
    DoorState.StartHour = 10;
    DoorState.StartMinute = 0;
    DoorState.TimeLimit = int16_t(c.limit);
    DoorState.TimeLimitOn = c.on;
    DoorState.DropFileRead = c.drop;
    FakeLine::sent.clear();
    FakeLine::Type("z");
    if (c.ends) {
      EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
      EXPECT_NE(FakeLine::sent.find("Your time limit has expired"), std::string::npos);
      FakeLine::incoming.clear();
    } else {
      EXPECT_EQ(WaitKey(), 'z');
    }
  }
}

TEST_F(KeyWaitLimitsTest, MinutesLeftCountsClockMinutesAndCarriesOverMidnight) {
  struct Case {
    int start_h, start_m, limit, now_h, now_m, left;
  } cases[] = {
      {23, 50, 30, 0, 0, 20},   // the carry of a start in the last hour
      {22, 50, 90, 0, 0, 20},   // and of any earlier start
      {10, 59, 5, 11, 0, 4},    // 10:59:50 to 11:00:00 counts a whole minute
      {10, 0, 30, 10, 0, 30},
      {10, 0, 30, 10, 45, -15},
      {0, 10, 30, 23, 59, 30 + 10 - 59 - 23 * 60},
  };
  for (const Case& c : cases) {
    machine::UseVirtualClock(At(c.now_h, c.now_m));
    DoorState.StartHour = uint16_t(c.start_h);
    DoorState.StartMinute = uint16_t(c.start_m);
    DoorState.TimeLimit = int16_t(c.limit);
    EXPECT_EQ(MinutesLeft(), c.left) << c.start_h << ":" << c.start_m << " " << c.now_h << ":"
                                     << c.now_m;
  }
}

TEST_F(KeyWaitLimitsTest, LocalModeNeverPollsTheLineNorHangsUp) {
  static int polls;
  static int dtr_drops;
  polls = 0;
  dtr_drops = 0;
  PortOps.CharReady = [](PortRec*) {
    ++polls;
    return true;
  };
  PortOps.SetModemLines = [](PortRec*, bool dtr, bool) {
    if (!dtr) ++dtr_drops;
  };
  CreateModem(DoorState.Modem, DoorState.Port);
  DoorState.LocalMode = true;
  DoorState.CarrierCheck = false;
  PressKey('q');
  EXPECT_EQ(GetKey(), 'q');
  EXPECT_EQ(ExitCodeOf([] { HangUpAndExit(); }), 0);
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(dtr_drops, 0);
  // Remote, the same hang-up drops DTR.
  DoorState.LocalMode = false;
  EXPECT_EQ(ExitCodeOf([] { HangUpAndExit(); }), 0);
  EXPECT_EQ(dtr_drops, 1);
  DisposeModem(DoorState.Modem);
  DoorState.Modem = nullptr;
}
}  // namespace

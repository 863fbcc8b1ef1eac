// Key input: extended-key mapping, the caller's cursor sequences, inactivity and the time
// limit, driven with the virtual clock.
#include "doorkit/key_input.h"

#include "door_fixture.h"
#include "machine/clock.h"
#include "machine/idle.h"

namespace {

// The tests drive one key reader from two sides: PressKey and BiosPushKey stand for the sysop's
// keyboard, FakeLine::Type for the caller. A wait that ends the program shows up as the code
// ExitCodeOf returns, so a test that expects a normal return throws its own HaltCalled with -2 to
// tell the two apart.
class KeyInputTest : public DoorTest {};

// The rows cover three rules. Most keys get 0x80 added, so 0x3B gives 0xBB and 0x7F gives 0xFF;
// the high codes 0x84 and 0x8C get 6 added, giving 0x8A and 0x92; and 0x01, 0x1A, 0x4A and 0x90
// come through unchanged.
TEST_F(KeyInputTest, LocalExtendedKeysMapByScanCode) {
  struct Case {
    uint8_t scan;
    KeyCode code;
  } cases[] = {{0x3B, 0xBB}, {0x2E, 0xAE}, {0x48, 0xC8}, {0x47, 0xC7}, {0x4F, 0xCF},
               {0x4B, 0xCB}, {0x4D, 0xCD}, {0x50, 0xD0}, {0x49, 0xC9}, {0x51, 0xD1},
               {0x52, 0xD2}, {0x53, 0xD3}, {0x0F, 0x8F}, {0x84, 0x8A}, {0x8C, 0x92},
               {0x7F, 0xFF}, {0x01, 0x01}, {0x1A, 0x1A}, {0x4A, 0x4A}, {0x90, 0x90}};
  for (const Case& c : cases) {
    ClearKeys();
    PressKey(0, c.scan);
    EXPECT_EQ(ReadLocalKey(), c.code) << "scan " << int(c.scan);
  }
  // With a nonzero character the scan code plays no part: 0x2D must not turn 'x' into an extended
  // key.
  PressKey('x', 0x2D);
  EXPECT_EQ(ReadLocalKey(), 'x');
}

TEST_F(KeyInputTest, CallerCursorSequences) {
  FakeLine::Install();
  // The last three rows hold the lenient cases: a lower-case final letter counts like the capital,
  // and an escape that starts no known sequence is dropped together with any bracket, leaving the
  // final character as the key.
  struct Case {
    std::string bytes;
    KeyCode key;
  } cases[] = {{"\x1b[A", kKeyUp},   {"\x1b[B", kKeyDown}, {"\x1b[C", kKeyRight},
               {"\x1b[D", kKeyLeft}, {"\x1b[H", kKeyHome}, {"\x1b[K", kKeyEnd},
               {"\x1b[a", kKeyUp},   {"\x1bx", 'x'},       {"\x1b[Z", 'Z'}};
  for (const Case& c : cases) {
    FakeLine::incoming.clear();
    FakeLine::Type(c.bytes);
    // The failure text leaves out the leading escape byte, so that printing it does not move the
    // cursor of the terminal showing the results.
    EXPECT_EQ(GetKey(), c.key) << c.bytes.substr(1);
  }
  FakeLine::incoming.clear();
  // An escape with nothing queued behind it must come back as the Escape key itself, not wait for
  // the rest of a sequence.
  FakeLine::Type("\x1b");
  EXPECT_EQ(GetKey(), 27);
}

TEST_F(KeyInputTest, ByteZeroFromCallerIsNoKey) {
  FakeLine::Install();
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // before it and nothing would be queued.
  FakeLine::Type(std::string("\0q", 2));
  EXPECT_EQ(GetKey(), 'q');
}

TEST_F(KeyInputTest, TypedAheadKeysAreTakenWithoutWaitingASliceEach) {
  FakeLine::Install();
  std::string paste(200, 'p');
  FakeLine::Type(paste);
  int64_t start = machine::MonoMs();
  for (size_t i = 0; i < paste.size(); ++i) ASSERT_EQ(GetKey(), 'p');
  // A slice given away per key would cost 200 slices of machine time.
  EXPECT_LT(machine::MonoMs() - start, 100);
}

TEST_F(KeyInputTest, LocalKeysWithoutEndLetTheCallersKeyInAfterARun) {
  FakeLine::Install();
  for (int i = 0; i < 40; ++i) PressKey('l', 0x26);
  FakeLine::Type("c");
  std::string order;
  for (int i = 0; i < 41; ++i) order += char(WaitKey());
  // The local keyboard first, as always, but no more than 16 keys ahead of the caller.
  EXPECT_EQ(order, std::string(16, 'l') + "c" + std::string(24, 'l'));
}

TEST_F(KeyInputTest, ReceiveErrorDeliversTheCharacterAndDropsTheRest) {
  FakeLine::Install();
  // PortStatus is set on every call, to 0 for a good byte, so an error reported with one character
  // does not carry over to the next.
  PortOps.GetChar = [](PortRec*, uint8_t& ch) {
    ch = FakeLine::incoming.front();
    FakeLine::incoming.pop_front();
    PortStatus = ch == 'e' ? 3 : 0;  // a framing or overrun error came with this one
  };
  FakeLine::Type("ok");
  EXPECT_EQ(GetKey(), 'o');
  // After a clean byte the 'k' is still queued. This is the counterpart to the second half, where
  // "rror" must be gone once 'e' has come with an error.
  EXPECT_EQ(FakeLine::incoming.size(), 1u);
  FakeLine::incoming.clear();
  FakeLine::Type("error");
  EXPECT_EQ(GetKey(), 'e');
  EXPECT_TRUE(FakeLine::incoming.empty());
}

TEST_F(KeyInputTest, LocalKeyTypedWhileTheDoorIsBusyIsNotLost) {
  // "b" arrives from the terminal after "a" was taken, while the wait still runs: the ring
  // GetKey empties must not hold it yet.
  static uint16_t head0;
  // These are static because a lambda without captures can still reach them, and only such a
  // lambda converts to the plain hook pointer. Both are set again below, since statics outlive a
  // repeated run of the test.
  static bool pushed;
  // The head of the keyboard ring moves when a key is taken out, so it is noted before 'a' is
  // pressed; a different value later tells the hook that GetKey has taken 'a'.
  head0 = machine::PeekW(machine::kBdaKbdHead);
  pushed = false;
  machine::ServiceHook hook = [](void*) {
    if (!pushed && machine::PeekW(machine::kBdaKbdHead) != head0) {
      pushed = true;
      machine::BiosPushKey('b', 0x30);
    }
  };
  machine::AddServiceHook(hook, nullptr);
  PressKey('a', 0x1E);
  KeyCode first = GetKey();
  KeyCode second = 0;
  // If 'b' is lost, the second GetKey waits until inactivity ends the program and that code comes
  // back instead of -2.
  int code = ExitCodeOf([&] {
    second = GetKey();
    throw HaltCalled{-2};
  });
  machine::RemoveServiceHook(hook, nullptr);
  EXPECT_TRUE(pushed);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(code, -2) << "the second key was lost and the wait timed out";
  EXPECT_EQ(second, 'b');
}

TEST_F(KeyInputTest, CarrierLossInKeyWaitEndsWith99) {
  FakeLine::Install();
  FakeLine::carrier = false;
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 99);
}

TEST_F(KeyInputTest, InactivityWarnsAt120AndEndsAt180) {
  FakeLine::Install();
  DoorState.AnsiOn = true;
  // Nothing is typed: the wait runs on the virtual clock.
  int code = ExitCodeOf([] { WaitKey(); });
  EXPECT_EQ(code, 0);
  const std::string& out = FakeLine::sent;
  size_t warn = out.find("Warning: Inactivity timeout in 60 sec.");
  ASSERT_NE(warn, std::string::npos) << out;
  EXPECT_EQ(out.find("Warning: Inactivity", warn + 1), std::string::npos) << "warned twice";
  // The warning goes on the line above the cursor, and the text is 38 columns wide, so one line
  // down and 38 columns left put the cursor back where the caller was typing.
  EXPECT_NE(out.find("\x1b[1A\a\aWarning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D"),
            std::string::npos);
  EXPECT_NE(out.find("VANTOR: Inactivity occured at "), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;37m"), std::string::npos) << "the |07 colour code";
}

TEST_F(KeyInputTest, KeyBeforeLimitEndsTheWaitAndHotKeyRestartsIt) {
  FakeLine::Install();
  // A sysop hot key (F10) at 170 s restarts the period: the wait then lasts 180 s more.
  struct Script {
    // Only t0 is given a value at the definition; the two flags start false and make each event
    // fire once, however often the hook runs after its time has passed.
    int64_t t0;
    bool f10 = false, key = false;
  } script{machine::MonoMs()};
  machine::ServiceHook hook = [](void* p) {
    Script& s = *static_cast<Script*>(p);
    int64_t now = machine::MonoMs() - s.t0;
    if (!s.f10 && now >= 170000) {
      s.f10 = true;
      machine::BiosPushKey(0, 0x44);
    }
    // 340 s is past the 180 s limit counted from the start, but only 170 s after the hot key. The
    // key can therefore arrive only if F10 really restarted the period, which then runs to 350 s.
    if (!s.key && now >= 340000) {
      s.key = true;
      FakeLine::Type("k");
    }
  };
  machine::AddServiceHook(hook, &script);
  KeyCode k = 0;
  int code = ExitCodeOf([&] {
    k = WaitKey();
    throw HaltCalled{-2};  // returned normally
  });
  // ExitCodeOf has caught either outcome by now, so the hook is taken off on both paths before
  // script, which it points to, goes out of scope.
  machine::RemoveServiceHook(hook, &script);
  EXPECT_EQ(code, -2) << "the wait ended the program";
  EXPECT_EQ(k, 'k');
  EXPECT_GE(machine::MonoMs() - script.t0, 340000);
}

TEST_F(KeyInputTest, MinutesLeftAcrossMidnightAndLimits) {
  DoorState.StartHour = 23;
  DoorState.StartMinute = 50;
  DoorState.TimeLimit = 30;
  machine::LocalDateTime t;
  t.year = 1997; t.month = 1; t.day = 6; t.hour = 0; t.minute = 0;
  machine::UseVirtualClock(t);
  // From 23:50 to 00:00 takes 10 of the 30 minutes. A plain subtraction of the times of day would
  // come out negative and add time instead.
  EXPECT_EQ(MinutesLeft(), 20);
  // Any earlier hour lies after midnight: 22:50 to 00:00 has used 70 minutes.
  DoorState.StartHour = 22;
  DoorState.TimeLimit = 90;
  EXPECT_EQ(MinutesLeft(), 20);
}

TEST_F(KeyInputTest, TimeLimitWarnsAtTwoMinutesAndExpires) {
  FakeLine::Install();
  machine::LocalDateTime t;
  t.year = 1997; t.month = 1; t.day = 5; t.hour = 10; t.minute = 0;
  machine::UseVirtualClock(t);
  // The limit counts only when a drop file was read; without this flag the wait would ignore
  // TimeLimit.
  DoorState.DropFileRead = true;
  DoorState.StartHour = 10;
  DoorState.StartMinute = 0;
  DoorState.TimeLimit = 2;
  // Both inactivity periods are raised far above the two minutes of the call, so the wait is ended
  // by the time limit. Inactivity also ends with code 0, so the texts sent have to show which of
  // the two it was.
  DoorState.IdleLimitSecs = 1000;
  DoorState.IdleWarnSecs = 1000;
  EXPECT_EQ(ExitCodeOf([] { WaitKey(); }), 0);
  const std::string& out = FakeLine::sent;
  EXPECT_NE(out.find("Warning: Less then 2 minutes remaining for this call."), std::string::npos);
  EXPECT_NE(out.find("Your time limit has expired, please call back tomorrow."), std::string::npos);
}

TEST_F(KeyInputTest, NoTimeLimitWithoutDropFileOrWithT) {
  // Local run without a drop file: TimeLimit 0 must not end the first key wait.
  PressKey('a');
  EXPECT_EQ(WaitKey(), 'a');
  DoorState.DropFileRead = true;
  DoorState.TimeLimitOn = false;
  PressKey('b');
  EXPECT_EQ(WaitKey(), 'b');
}
}  // namespace

// Terminal profiles: the caller's keys and characters as the door gets them, the door's
// bytes as the caller's terminal gets them (whole and split at every byte), the names
// that choose a profile, the setting words, and an automatic line holding the door's
// first bytes until its client has told its terminal type.
#include "edge/line_profile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edge/endpoint.h"
#include "machine/clock.h"
#include "machine/idle.h"
#include "edge/telnet.h"

namespace {

using namespace machine;

LineProfile Profile(bool utf8, bool vt) {
  LineProfile p;
  p.utf8 = utf8;
  p.vt = vt;
  return p;
}

// Runs the caller's bytes through CallerInput, in one go or byte by byte. All carry the same time,
// 1000, so no escape wait runs out between them and both ways must agree. Release then gives out
// what is still held, such as a lone Esc.
std::string In(LineProfile p, const std::string& bytes, bool split) {
  CallerInput in(p);
  std::vector<uint8_t> out;
  if (split) {
    for (char c : bytes) {
      uint8_t b = uint8_t(c);
      in.Feed(&b, 1, 1000, out);
    }
  } else {
    in.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
  }
  in.Release(out);
  return std::string(out.begin(), out.end());
}

// This direction takes no time and has no closing call: what Feed has written by the last byte is
// the whole result.
std::string Out(LineProfile p, const std::string& bytes, bool split) {
  CallerOutput o(p);
  std::vector<uint8_t> out;
  if (split) {
    for (char c : bytes) {
      uint8_t b = uint8_t(c);
      o.Feed(&b, 1, out);
    }
  } else {
    o.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  return std::string(out.begin(), out.end());
}

TEST(CallerInputTest, KeysAndCharactersArriveAsTheDoorKnowsThem) {
  const LineProfile utf8 = Profile(true, false), vt = Profile(false, true),
                    both = Profile(true, true), cp437 = Profile(false, false);
  struct Case {
    const char* what;
    LineProfile p;
    std::string in, door;
  };
  // On a VT line keys become the door's own codes. Arrows and Home stay ESC [ and a letter, End
  // turns into ESC [ K, and Insert, Delete, the page keys and F1 become one byte, the PC scan code
  // plus 0x80: Delete is 0x53 and arrives as 0xD3. Ctrl on an arrow is lost, so ESC [ 1 ; 5 D is
  // just the left arrow.
  const Case cases[] = {
      {"cp437 passes every byte", cp437, "a\x7f\x1b[3~\xdb\xff", "a\x7f\x1b[3~\xdb\xff"},
      {"UTF-8 block and corner", utf8, "\xe2\x96\x88\xe2\x88\xa9", "\xdb\xef"},
      {"Latin-1 letters", utf8, "\xc3\xa9t\xc3\xa9", "\x82t\x82"},
      {"no code page 437 form: dropped", utf8, "a\xe2\x82\xac" "b\xf0\x9f\x98\x80" "c", "abc"},
      {"C1 controls and the control-range glyphs are not typed", utf8,
       "\xc2\x85\xe2\x98\xba!", "!"},
      {"invalid sequences: dropped, the next character kept", utf8,
       "\x80x\xc3y\xe2\x96z\xff\xfe", "xyz"},
      {"an overlong slash and a surrogate are refused", utf8, "\xc0\xaf\xed\xa0\x80" "ok",
       "ok"},
      {"Backspace key", vt, "ab\x7f", "ab\x08"},
      {"arrows, normal and application mode", vt, "\x1b[A\x1bOB\x1b[C\x1bOD",
       "\x1b[A\x1b[B\x1b[C\x1b[D"},
      {"Home and End in their forms", vt, "\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[F\x1bOF\x1b[4~\x1b[8~",
       "\x1b[H\x1b[H\x1b[H\x1b[H\x1b[K\x1b[K\x1b[K\x1b[K"},
      {"modified arrows are the arrows", vt, "\x1b[1;5D\x1b[1;2A", "\x1b[D\x1b[A"},
      {"Delete, Insert, PgUp, PgDn", vt, "\x1b[3~\x1b[2~\x1b[5~\x1b[6~", "\xd3\xd2\xc9\xd1"},
      {"F1-F4 from SS3 and CSI", vt, "\x1bOP\x1bOS\x1b[11~\x1b[1;2Q", "\xbb\xbe\xbb\xbc"},
      {"F5-F12", vt, "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", "\xbf\xc0\xc4\x8b\x8c"},
      {"Linux console F1 and F5", vt, "\x1b[[A\x1b[[E", "\xbb\xbf"},
      {"Shift-Tab", vt, "\x1b[Z", "\x8f"},
      {"unknown, private and pasted-mark sequences vanish", vt,
       "a\x1b[99~\x1b[?1;2c\x1b[200~\x1b[I\x1b[<0;3;4Mb", "ab"},
      {"a sequence too long is dropped whole", vt,
       "\x1b[" + std::string(40, '1') + "~z", "z"},
      {"Esc then a letter is Esc and the letter", vt, "\x1bx", "\x1bx"},
      {"a terminal's string reply vanishes", vt, "a\x1b]11;rgb:0/0/0\x07" "b", "ab"},
      {"rxvt's shifted keys end at their $ and leave the next key alone", vt, "\x1b[5$z", "z"},
      {"Esc, P and a letter that stop there are given out as typed", vt, "\x1bPx", "\x1bPx"},
      {"Esc Esc then an arrow", vt, "\x1b\x1b[A", "\x1b\x1b[A"},
      {"a control inside a sequence ends it", vt, "\x1b[1\r", "\r"},
      {"a lone Esc at the end is given out", vt, "q\x1b", "q\x1b"},
      {"a cut sequence is given out as typed", vt, "\x1b[1", "\x1b[1"},
      {"UTF-8 and VT together", both, "\xc3\xa9\x7f\x1b[D\xe2\x96\x88", "\x82\x08\x1b[D\xdb"},
      {"a character inside a sequence ends it", both, "\x1b[\xc3\xa9", "\x82"},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      EXPECT_EQ(c.door, In(c.p, c.in, split)) << c.what << (split ? " (split)" : "");
    }
  }
}

TEST(CallerOutputTest, TheDoorsBytesAsTheCallersTerminalWantsThem) {
  const LineProfile utf8 = Profile(true, false), vt = Profile(false, true),
                    both = Profile(true, true);
  struct Case {
    const char* what;
    LineProfile p;
    std::string door, caller;
  };
  // ANSI.SYS homes the cursor on ESC [ 2 J, a VT terminal leaves it where it is, so the home has
  // to be sent along.
  const std::string clear_home = "\x1b[2J\x1b[H";
  // The row of controls gives its length, 12, because it ends in a NUL byte, which a plain literal
  // would lose: six bytes of ESC [ 0 ; 1 m and six single ones.
  const Case cases[] = {
      {"blocks and the corner", utf8, "\xdb\xdb\xef", "\xe2\x96\x88\xe2\x96\x88\xe2\x88\xa9"},
      {"controls and DEL are left alone", utf8, std::string("\x1b[0;1m\r\n\a\b\x7f\0", 12),
       std::string("\x1b[0;1m\r\n\a\b\x7f\0", 12)},
      {"every upper byte is one character", utf8, "\x80\xff", "\xc3\x87\xc2\xa0"},
      {"clear homes the cursor", vt, "a\x1b[2Jb", "a" + clear_home + "b"},
      {"two clears, an Esc before one", vt, "\x1b[2J\x1b\x1b[2J", clear_home + "\x1b" + clear_home},
      {"other erases are left alone", vt, "\x1b[J\x1b[1J\x1b[22J\x1b[2K", "\x1b[J\x1b[1J\x1b[22J\x1b[2K"},
      {"both together", both, "\x1b[2J\xc9", clear_home + "\xe2\x95\x94"},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      EXPECT_EQ(c.caller, Out(c.p, c.door, split)) << c.what << (split ? " (split)" : "");
    }
  }
}

TEST(LineProfileTest, TerminalNamesChooseTheProfile) {
  struct Case {
    const char* name;
    bool known;
    bool utf8_vt;
  };
  // Case does not matter, and a family name may go on after a dash or a dot, as in
  // screen.xterm-256color, but not with more letters: xtermish is unknown. xterm-cp437 begins like
  // an xterm and must still get the code page 437 profile.
  const Case cases[] = {
      {"ANSI", true, false},          {"ansi-bbs", true, false},  {"PCANSI", true, false},
      {"SyncTERM", true, false},      {"xterm-cp437", true, false}, {"IBM437", true, false},
      {"XTERM", true, true},          {"xterm-256color", true, true}, {"VT100", true, true},
      {"vt220", true, true},          {"LINUX", true, true},      {"screen.xterm-256color", true, true},
      {"tmux-256color", true, true},  {"rxvt-unicode", true, true}, {"PuTTY", true, true},
      {"foot-256color", true, true},  {"DUMB", false, false},     {"UNKNOWN", false, false},
      {"xtermish", false, false},     {"", false, false},
  };
  for (const Case& c : cases) {
    LineProfile p;
    // Set beforehand so that the last check shows a known name clearing it.
    p.automatic = true;
    EXPECT_EQ(c.known, ProfileForTerminalName(c.name, p)) << c.name;
    if (!c.known) continue;
    EXPECT_EQ(c.utf8_vt, p.utf8) << c.name;
    EXPECT_EQ(c.utf8_vt, p.vt) << c.name;
    EXPECT_FALSE(p.automatic) << c.name;
  }
}

// A telnet line whose client answers on the other end of a socket pair.
class AutoLineTest : public ::testing::Test {
 protected:
  // sv_[0] serves the line in both directions, sv_[1] is the client's end. That end must not
  // block, or Peer would hang in read once the socket is empty.
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
    fcntl(sv_[1], F_SETFL, O_NONBLOCK);
    LineProfile p;
    p.automatic = true;
    line_ = WrapLineProfile(MakeFdEndpoint(sv_[0], sv_[0], true), p);
    line_->WantReceive(true);
  }
  void TearDown() override {
    line_.reset();
    close(sv_[1]);
  }
  // Takes out what has arrived so far, so a later call returns only newer bytes.
  std::string Peer() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(sv_[1], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    return got;
  }
  void Tell(const std::string& s) { ASSERT_EQ(ssize_t(s.size()), write(sv_[1], s.data(), s.size())); }
  // What the door's bytes look like at the client once they are sent.
  std::string DoorSends(const std::string& door) {
    // Send may take only part of the bytes, so the rest is offered again after an idle pass. An
    // empty door skips this loop and only drains what the line already holds.
    size_t at = 0;
    for (int i = 0; i < 200 && at < door.size(); ++i) {
      at += line_->Send(reinterpret_cast<const uint8_t*>(door.data()) + at, door.size() - at);
      MachineIdle(5);
    }
    for (int i = 0; i < 20 && line_->SendPending(); ++i) MachineIdle(5);
    return Peer();
  }

  int sv_[2];
  std::unique_ptr<LineEndpoint> line_;
};

TEST_F(AutoLineTest, HoldsTheDoorUntilTheTerminalIsKnown) {
  using namespace telnet;
  const std::string offers = Peer();
  // Telnet's IAC DO TERMINAL-TYPE. Below, the client agrees with WILL, is asked by a
  // subnegotiation with SEND (1) and answers with IS (0) and a name.
  ASSERT_NE(std::string::npos, offers.find("\xff\xfd\x18")) << "terminal type not asked";
  const uint8_t first[] = {0xdb};
  // A result of 1 means the byte was taken, not that it was sent.
  EXPECT_EQ(1u, line_->Send(first, 1));
  MachineIdle(5);
  EXPECT_EQ("", Peer()) << "the door's first byte went out before the terminal was known";
  Tell("\xff\xfb\x18");
  for (int i = 0; i < 20; ++i) MachineIdle(2);
  EXPECT_EQ("\xff\xfa\x18\x01\xff\xf0", Peer());
  // The length is given because of the zero byte inside: 4 bytes of opening, 14 of name, 2 of
  // closing.
  Tell(std::string("\xff\xfa\x18\x00XTERM-256COLOR\xff\xf0", 20));
  for (int i = 0; i < 20; ++i) MachineIdle(2);
  // Known at the first name: the held block goes out as UTF-8 without waiting (the next
  // name is still asked for, as the list goes on).
  EXPECT_EQ("\xff\xfa\x18\x01\xff\xf0\xe2\x96\x88", DoorSends(""));
  EXPECT_EQ("\xe2\x88\xa9", DoorSends("\xef"));
}

// Two questions, each answered by a cursor report. The first goes to row 3, column 3, clears the
// screen and asks: 3;3 means the clear left the cursor alone, 1;1 that it homed it. The second
// writes C3 A9 from the top left corner and asks: column 2 means the bytes made one UTF-8
// character, column 3 that they made two. The last home and erase wipe the trial character away.
const std::string kProbeBytes = "\x1b[3;3H\x1b[2J\x1b[6n\x1b[H\xc3\xa9\x1b[6n\x1b[H\x1b[K";

// Neither the terminal type nor the cursor probe after it is answered: code page 437.
TEST_F(AutoLineTest, NoAnswerKeepsCp437AfterTheWait) {
  // Throws away the telnet offers, so that got below starts with the probe.
  Peer();
  int64_t t0 = MonoMs();
  const uint8_t first[] = {0xdb};
  EXPECT_EQ(1u, line_->Send(first, 1));
  std::string got;
  // 0xDB does not occur in the probe, so finding it means the held byte is out.
  while (got.find('\xdb') == std::string::npos && MonoMs() - t0 < 5000) {
    MachineIdle(10);
    got += Peer();
  }
  EXPECT_EQ(kProbeBytes + "\xdb", got);
  // The answers come after all: dropped, the key after them kept.
  Tell("\x1b[3;3R\x1b[1;2Rk");
  std::string keys;
  for (int i = 0; i < 50 && keys.empty(); ++i) {
    MachineIdle(5);
    uint8_t buf[16];
    size_t n = line_->Receive(buf, sizeof buf);
    keys.append(reinterpret_cast<char*>(buf), n);
  }
  EXPECT_EQ("k", keys);
}

// A plain line asks the terminal at once. Each row: the caller's answers (with keys typed
// meanwhile), the profile the door's bytes then get, and the keys the door reads.
TEST(ProbedLineTest, CursorReportsChooseTheProfileAndKeysKeepTheirOrder) {
  struct Case {
    const char* what;
    std::string answers;
    std::string door_gets;  // what the door's "\xdb\x1b[2J" arrives as
    std::string keys;
  };
  // The first report decides the VT side, the second UTF-8. 3;3 with 1;2 turns 0xDB into three
  // bytes and adds a home after the clear; 1;1 with 1;3 changes nothing; 1;1 with 1;2 changes the
  // block only. The reports must not reach the door as keys, while an arrow between them must.
  const Case cases[] = {
      {"a UTF-8 VT terminal", "\x1b[3;3R\x1b[1;2R", "\xe2\x96\x88\x1b[2J\x1b[H", ""},
      {"a BBS terminal", "\x1b[1;1R\x1b[1;3R", "\xdb\x1b[2J", ""},
      {"a UTF-8 terminal that homes", "\x1b[1;1R\x1b[1;2R", "\xe2\x96\x88\x1b[2J", ""},
      {"keys around and between the answers", "ab\x1b[3;3Rc\x1b[A\x1b[1;2Rd",
       "\xe2\x96\x88\x1b[2J\x1b[H", "abc\x1b[Ad"},
      {"the answers cut at every byte", "\x1b[3;3R\x1b[1;2R", "\xe2\x96\x88\x1b[2J\x1b[H", ""},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    LineProfile p;
    p.automatic = true;
    auto line = WrapLineProfile(MakeFdEndpoint(sv[0], sv[0], false), p);
    line->WantReceive(true);
    auto peer = [&] {
      std::string got;
      char buf[4096];
      for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
      return got;
    };
    const std::string door = "\xdb\x1b[2J";
    size_t at = 0;
    // The door's bytes are held at this stage, so the passes are few. Any not accepted by then are
    // not offered again, and the comparison with door_gets would fail.
    for (int i = 0; i < 5 && at < door.size(); ++i) {
      at += line->Send(reinterpret_cast<const uint8_t*>(door.data()) + at, door.size() - at);
      MachineIdle(2);
    }
    EXPECT_EQ(kProbeBytes, peer()) << c.what;
    // The word "cut" in a row's description is what sends its answers byte by byte, so rewording a
    // row can change how it runs.
    bool split = std::string(c.what).find("cut") != std::string::npos;
    for (size_t i = 0; i < c.answers.size();) {
      size_t n = split ? 1 : c.answers.size();
      ASSERT_EQ(ssize_t(n), write(sv[1], c.answers.data() + i, n));
      i += n;
      MachineIdle(2);
    }
    std::string got, keys;
    // Ends as soon as both sides have the expected length; if bytes are missing, the 100 passes
    // run out and the checks below fail.
    for (int i = 0; i < 100 && (got.size() < c.door_gets.size() || keys.size() < c.keys.size()); ++i) {
      MachineIdle(5);
      got += peer();
      uint8_t buf[64];
      size_t n = line->Receive(buf, sizeof buf);
      keys.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(c.door_gets, got) << c.what;
    EXPECT_EQ(c.keys, keys) << c.what;
    line.reset();
    close(sv[1]);
  }
}

// A VT caller's lone Esc reaches the door once the rest of a key sequence has had its
// short wait; an arrow sent in two pieces arrives whole.
TEST(VtLineTest, LoneEscAfterTheWaitAndSplitArrowWhole) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  auto line = WrapLineProfile(MakeFdEndpoint(sv[0], sv[0], false), Profile(true, true));
  line->WantReceive(true);
  auto receive = [&](int passes) {
    std::string got;
    for (int i = 0; i < passes; ++i) {
      MachineIdle(2);
      uint8_t buf[16];
      size_t n = line->Receive(buf, sizeof buf);
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  };
  ASSERT_EQ(1, write(sv[1], "\x1b", 1));
  EXPECT_EQ("", receive(1)) << "a lone Esc went on before the wait";
  int64_t t0 = MonoMs();
  std::string got;
  while (got.empty() && MonoMs() - t0 < 1000) got = receive(1);
  EXPECT_EQ("\x1b", got);
  // t0 was taken after the pass that may already have read the Esc, so the measured wait can fall
  // a little short of the escape time; 5 ms allows for that.
  EXPECT_GE(MonoMs() - t0, KeyLexer::kEscapeTimeMs - 5);
  ASSERT_EQ(2, write(sv[1], "\x1b[", 2));
  // The result is not kept: if half the arrow came out here, it would be missing from the
  // comparison below. These passes have to stay within the escape time.
  receive(2);
  ASSERT_EQ(1, write(sv[1], "D", 1));
  EXPECT_EQ("\x1b[D", receive(5));
  line.reset();
  close(sv[1]);
}

}  // namespace

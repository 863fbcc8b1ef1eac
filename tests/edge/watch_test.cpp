// The watch point's own guarantees, below what a viewer can show: the frame reader on
// whole and cut input, a viewer that stops reading dropped without holding up the others,
// one server per node, the status line, and a child's terminal relayed to the viewers.
#include "edge/watch.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "edge/endpoint.h"
#include "machine/idle.h"

namespace machine {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

TEST(WatchFrameReader, FramesWholeAndCutAtEveryByte) {
  struct Case {
    const char* what;
    std::string in;
    bool ok;
    std::string types;  // the frames read, by type
  };
  const std::string hello = WatchEncodeHello(100, 30, 8, kWatchFlagNoBell, "xterm");
  const std::vector<Case> cases = {
      {"hello, keys, size, query", hello + WatchEncodeKeys("ab", 2) + WatchEncodeSize(80, 25) +
                                       WatchEncodeQuery(), true, "HKZQ"},
      {"keys longer than a frame are split", WatchEncodeKeys(std::string(2500, 'x').data(), 2500),
       true, "KKK"},
      {"unknown type", "X" + Bytes({0, 0}), false, ""},
      {"length over the bound", "K" + Bytes({0x01, 0x04}), false, ""},
      {"short hello", "H" + Bytes({3, 0, 1, 80, 0}), false, ""},
      {"other version", "H" + Bytes({7, 0, 9, 80, 0, 25, 0, 0x7F, 0}), false, ""},
      {"no columns", "H" + Bytes({7, 0, 1, 0, 0, 25, 0, 0x7F, 0}), false, ""},
      {"size too large", "Z" + Bytes({4, 0, 0xE9, 0x03, 25, 0}), false, ""},
      {"query with payload", "Q" + Bytes({1, 0, 0}), false, ""},
      {"good frame then bad", WatchEncodeQuery() + "?" + Bytes({0, 0}), false, "Q"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      WatchFrameReader r;
      std::vector<WatchFrame> out;
      bool ok = r.Feed(c.in.data(), cut, out) && r.Feed(c.in.data() + cut, c.in.size() - cut, out);
      std::string types;
      for (const WatchFrame& f : out) types += char(f.type);
      EXPECT_EQ(ok, c.ok) << c.what << " cut at " << cut;
      EXPECT_EQ(types, c.types) << c.what << " cut at " << cut;
    }
  }
  WatchFrameReader r;
  std::vector<WatchFrame> out;
  ASSERT_TRUE(r.Feed(hello.data(), hello.size(), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].cols, 100);
  EXPECT_EQ(out[0].rows, 30);
  EXPECT_EQ(out[0].erase, 8);
  EXPECT_EQ(out[0].flags, kWatchFlagNoBell);
  EXPECT_EQ(out[0].term, "xterm");
}

class WatchPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/watch_test_XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir_ = d;
    path_ = dir_ + "/node.sock";
  }
  void TearDown() override {
    UseRealClock();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A connection with its greeting read.
  int Connect(int rcvbuf = 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Pass();
    std::string greeting = Read(fd);
    EXPECT_EQ(greeting.rfind(kWatchGreeting, 0), 0u) << greeting;
    return fd;
  }
  static void Send(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  static std::string Read(int fd) {
    std::string r;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) r.append(buf, size_t(n));
    return r;
  }
  // Idle passes, with the service the console gives its watch point on each.
  void Pass(int n = 3) {
    for (int i = 0; i < n; ++i) {
      MachineIdle(1);
      if (served_) served_->Service();
    }
  }
  std::string dir_, path_;
  TextScreen screen_;
  WatchPoint* served_ = nullptr;
};

TEST_F(WatchPointTest, ViewerThatStopsReadingIsDroppedWhileTheOtherKeepsUp) {
  WatchPoint w(screen_, nullptr, nullptr);
  served_ = &w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, false, 1, &error)) << error;
  int reader = Connect(), stalled = Connect(4096);
  Send(reader, WatchEncodeHello(80, 25, 0x7F, 0, "xterm"));
  Send(stalled, WatchEncodeHello(80, 25, 0x7F, 0, "xterm"));
  Pass();
  ASSERT_EQ(w.Viewers(), 2u);
  // Whole screens of changes: the stalled viewer's socket fills, then its backlog passes
  // the bound; every pass returns at once all the same.
  for (int round = 0; round < 400 && w.Viewers() == 2; ++round) {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x)
        screen_.Put(x, y, Cell{uint8_t('A' + (x + y + round) % 26), uint8_t(round % 128)});
    Pass(1);
    Read(reader);
  }
  EXPECT_EQ(w.Viewers(), 1u);
  screen_.Put(0, 0, Cell{'Z', 0x1E});
  Pass(2);
  EXPECT_NE(Read(reader).find('Z'), std::string::npos) << "the reading viewer lost its updates";
  close(reader);
  close(stalled);
}

TEST_F(WatchPointTest, OneServerPerNodeAndTheStatusLine) {
  LocalDateTime t;
  t.year = 2026; t.month = 12; t.day = 22; t.hour = 10;
  UseVirtualClock(t);
  WatchPoint w(screen_, nullptr, nullptr);
  served_ = &w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, false, 3, &error)) << error;
  WatchPoint second(screen_, nullptr, nullptr);
  EXPECT_FALSE(second.Open(path_, false, 3, &error));
  EXPECT_NE(error.find("another door serves this node already"), std::string::npos) << error;

  NodeStatus s;
  s.caller = "Jos\x82 \x01" "Caller";  // code page 437 e-acute, and a control character
  s.doing = "chat";
  s.minutes_left = 42;
  s.idle_seconds = 5;
  w.SetStatus(s);
  AdvanceVirtualClock(7000);  // no report since: the idle count goes on
  int fd = Connect();
  Send(fd, WatchEncodeQuery());
  Pass();
  EXPECT_EQ(Read(fd), "node=3\tpid=" + std::to_string(getpid()) +
                          "\tviewers=0\tcaller=Jos\xC3\xA9  Caller\tdoing=chat\tleft=42\tidle=12" +
                          "\tsent=" + std::to_string(LineBytesSent()) + "\n");
  close(fd);
  w.Close();
  EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the socket is left after Close";
}

// The frames a viewer of cells gets, by type and payload.
std::vector<std::pair<char, std::string>> CellFrames(const std::string& in) {
  std::vector<std::pair<char, std::string>> out;
  for (size_t at = 0; at + 3 <= in.size();) {
    size_t len = uint8_t(in[at + 1]) | size_t(uint8_t(in[at + 2])) << 8;
    out.push_back({in[at], in.substr(at + 3, len)});
    at += 3 + len;
  }
  return out;
}

// A viewer of cells gets the status line and the whole screen first, then only the rows
// that changed, the cursor with them, a tone as a frame of its own, and its keys typed.
TEST_F(WatchPointTest, ViewerOfCellsGetsChangedRowsStatusAndTone) {
  std::vector<KeyEvent> typed;
  WatchPoint w(
      screen_,
      [](void* ctx, std::vector<KeyEvent>& k) {
        auto* t = static_cast<std::vector<KeyEvent>*>(ctx);
        t->insert(t->end(), k.begin(), k.end());
      },
      &typed);
  served_ = &w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, false, 2, &error)) << error;
  screen_.Put(3, 0, Cell{'A', 0x1E});
  int fd = Connect();
  Send(fd, WatchEncodeHello(80, 25, 0x7F, kWatchFlagCells, ""));
  Pass();
  auto first = CellFrames(Read(fd));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, char(kWatchStatus));
  EXPECT_EQ(first[0].second.rfind("node=2\t", 0), 0u) << first[0].second;
  ASSERT_EQ(first[1].first, char(kWatchScreen));
  ASSERT_EQ(first[1].second.size(), 4u + 25 * 161) << "the whole screen first";
  EXPECT_EQ(first[1].second.substr(4 + 1 + 6, 2), "A\x1E");
  EXPECT_EQ(w.Viewers(), 1u);

  Pass();
  EXPECT_EQ(Read(fd), "") << "nothing changed, nothing sent";
  screen_.Put(79, 24, Cell{'z', 0x4F});
  screen_.SetCursor(5, 7);
  Pass();
  auto changed = CellFrames(Read(fd));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(
      changed[0].second, Bytes({25, 5, 7, 1}) + char(24) + [] {
        std::string row;
        for (int x = 0; x < 79; ++x) row += " \x07";
        return row + "z\x4F";
      }());
  // Blank rows scrolled are counted as changed but come out the same: nothing is sent.
  screen_.ScrollUp(0, 10, 79, 12, 1, 0x07);
  Pass();
  EXPECT_EQ(Read(fd), "");

  w.Bell();
  Send(fd, WatchEncodeKeys("\x1b[1;2A", 6));
  Pass();
  auto tone = CellFrames(Read(fd));
  ASSERT_EQ(tone.size(), 1u);
  EXPECT_EQ(tone[0], std::make_pair(char(kWatchTone), std::string()));
  ASSERT_EQ(typed.size(), 1u) << "Shift-Up from the viewer";
  close(fd);
}

// A child process run while the console has no terminal of its own gets the viewers':
// its output reaches every viewer instead of the screen, their keys reach it as typed,
// its size follows the viewer's, and afterwards the screen is drawn whole again.
TEST_F(WatchPointTest, ChildTerminalIsRelayedToTheViewers) {
  WatchPoint w(screen_, nullptr, nullptr);
  served_ = &w;
  std::string error;
  ASSERT_TRUE(w.Open(path_, false, 1, &error)) << error;
  EXPECT_EQ(w.ChildTerminal(), -1) << "a terminal with nobody to see it";
  screen_.Put(0, 0, Cell{'Q', 0x07});
  int a = Connect();
  Send(a, WatchEncodeHello(100, 30, 0x7F, 0, "xterm"));
  Pass();
  Read(a);
  int child = w.ChildTerminal();
  ASSERT_GE(child, 0);
  EXPECT_TRUE(isatty(child));
  EXPECT_EQ(w.ChildTerminalType(), "xterm");
  winsize ws{};
  ASSERT_EQ(ioctl(child, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 100);
  EXPECT_EQ(ws.ws_row, 30);
  termios raw{};
  tcgetattr(child, &raw);
  cfmakeraw(&raw);
  tcsetattr(child, TCSANOW, &raw);

  w.StartRelay("back with exit");
  Pass();
  EXPECT_NE(Read(a).find("\x1b[2Jback with exit\r\n"), std::string::npos);
  int b = Connect();  // one more viewer comes during the child
  Send(b, WatchEncodeHello(80, 25, 0x7F, 0, "xterm"));
  Pass();
  ASSERT_EQ(write(child, "$ ", 2), 2);
  screen_.Put(0, 0, Cell{'R', 0x07});  // the screen is not drawn meanwhile
  Pass();
  std::string got_a = Read(a), got_b = Read(b);
  EXPECT_EQ(got_a, "$ ");
  // The joining viewer is drawn the child's screen as it stood (the note), then its output.
  EXPECT_NE(got_b.find("\x1b[2J\x1b[1;1Hback with exit"), std::string::npos) << got_b;
  EXPECT_EQ(got_b.substr(got_b.size() - 2), "$ ") << got_b;
  EXPECT_EQ(got_b.find('R'), std::string::npos) << "the screen was drawn over the child's terminal";
  Send(b, WatchEncodeKeys("ls\r", 3));
  Send(a, WatchEncodeSize(90, 20));
  Pass();
  char buf[16] = {};
  EXPECT_EQ(read(child, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf), "ls\r");
  ASSERT_EQ(ioctl(child, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 90);
  EXPECT_EQ(ws.ws_row, 20);

  ASSERT_EQ(write(child, "bye", 3), 3);
  Pass();
  w.EndRelay();
  Pass();
  got_a = Read(a);
  got_b = Read(b);
  EXPECT_EQ(got_a.rfind("bye", 0), 0u) << "the child's last words";
  EXPECT_NE(got_a.find('R'), std::string::npos) << "viewer a did not get the screen back";
  EXPECT_NE(got_b.find('R'), std::string::npos) << "viewer b did not get the screen back";
  EXPECT_FALSE(w.Relaying());
  EXPECT_EQ(w.ChildTerminalType(), "");
  close(a);
  close(b);
}

}  // namespace
}  // namespace machine

// pcehost watch [DIR] [--node N] [--no-bell] | SOCKET: this terminal shows a running
// door's local screen and types on its local keyboard until Ctrl-] or the door's end.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edge/watch_protocol.h"
#include "edge/write_all.h"
#include "node_socket.h"
#include "verbs.h"
#include "viewer_screen.h"

namespace pcehost {
namespace {

// Control keys clear the top three bits of the character: ']' is 0x5D, and 0x5D & 0x1F gives 0x1D.
constexpr char kDetachKey = 0x1D;  // Ctrl-]

// Run passes stdout when help was asked for and stderr after a bad argument.
void Help(FILE* out) {
  std::fprintf(
      out,
      "usage: pcehost watch [DIR] [--node N] [--no-bell] [--any-user]\n"
      "       pcehost watch SOCKET [--no-bell] [--any-user]\n\n"
      "Shows a running door's local screen in this terminal and sends it the keys typed\n"
      "here as keys of its local keyboard: the sysop keys (F1-F10, Alt-C chat, Alt-H,\n"
      "Shift-arrows, ...) work as at the door's own console, and Alt-J's shell runs in\n"
      "this terminal when the door has none of its own. Ctrl-] detaches; the door goes\n"
      "on. The door serves node N of host directory DIR (default: the current directory)\n"
      "at DIR/.vantor/nodeN.sock, at DIR/nodeN.sock when DIR is the folder its\n"
      "VANTOR_WATCH=DIR/ names, or at the socket its VANTOR_WATCH names. Without --node\n"
      "the one node running in DIR is watched.\n\n"
      "  --node N    the node to watch\n"
      "  --no-bell   no terminal bell when the door's speaker starts a tone\n"
      "  --any-user  watch a socket served by another user's process too\n\n"
      "Only the door's own user and root may watch, and only a socket served by a process\n"
      "of this user is watched (root too) unless --any-user is given. What the door sends\n"
      "is drawn through this program's own screen: no sequence of it reaches this\n"
      "terminal as it came. Exit status: 0 after a detach or the door's end, 1 when the\n"
      "node cannot be watched, 2 for a usage error.\n");
}

// The handlers only store into these two flags; all real work waits for Run's loop, which tests
// them at the top of each pass.
volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_resized = 0;
void OnQuit(int s) { g_quit = s; }
void OnResize(int) { g_resized = 1; }

// Puts stdin into raw mode and back. `raw` is true only while the change is in force, so Leave
// does nothing if Enter did not succeed or Leave has already run.
struct Terminal {
  bool raw = false;
  termios saved{};
  void Enter() {
    // Keys may come from a pipe; then there are no modes to change and `raw` stays false.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios t = saved;
    // In raw mode Ctrl-C, Ctrl-Z and the like arrive as plain bytes and go to the door instead of
    // raising signals here.
    cfmakeraw(&t);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0) raw = true;
  }
  void Leave() {
    if (raw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    raw = false;
  }
};

// Asks stdout first, then stdin, so the size is still found when one of them is redirected. A
// reported size with a zero in it counts as unknown and gives 80x25.
void Size(int& cols, int& rows) {
  winsize ws{};
  if ((ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 || ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) &&
      ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = 80;
    rows = 25;
  }
}

bool IsSocket(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The socket to watch from the arguments, or empty with the reason printed.
std::string Target(const std::string& where, int node, bool any_user, int& status) {
  // A socket path wins over everything else, so a --node given with it has no effect.
  if (IsSocket(where)) return where;
  std::string dir = where.empty() ? "." : where;
  struct stat st {};
  // A missing path passes this test with `st` still zeroed, fails S_ISDIR below and gets the
  // message there.
  if (stat(dir.c_str(), &st) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "pcehost watch: %s: %s\n", dir.c_str(), std::strerror(errno));
    status = kExitFailure;
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "pcehost watch: %s: neither a host directory nor a socket\n",
                 dir.c_str());
    status = kExitFailure;
    return "";
  }
  // A named node is not probed here; if nothing answers, Run's own ConnectToNode reports it.
  if (node >= 0) return NodeSocketPath(dir, node);
  std::vector<int> live;
  for (int n : NodeSockets(dir)) {
    std::string err;
    // A socket counts as live only if a connection to it succeeds. The probe is closed at once and
    // the reason for a failure is dropped, since other nodes may still answer.
    int fd = ConnectToNode(NodeSocketPath(dir, n), err, nullptr, any_user);
    if (fd >= 0) {
      close(fd);
      live.push_back(n);
    }
  }
  if (live.size() == 1) return NodeSocketPath(dir, live[0]);
  if (live.empty()) {
    std::fprintf(stderr, "pcehost watch: no door is running in %s (looked for %s)\n",
                 dir.c_str(), NodeSocketPlaces(dir).c_str());
    status = kExitFailure;
  } else {
    std::string list;
    // Nodes 1 and 3 give "1, 3".
    for (int n : live) list += (list.empty() ? "" : ", ") + std::to_string(n);
    std::fprintf(stderr, "pcehost watch: nodes %s run in %s: name one with --node N\n",
                 list.c_str(), dir.c_str());
    // Several live nodes are a usage error, because adding --node settles it; no live node is a
    // failure.
    status = kExitUsage;
  }
  return "";
}

int Run(const std::vector<std::string>& args) {
  std::string where;
  int node = -1;
  bool bell = true;
  bool any_user = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    } else if (a == "--no-bell") {
      bell = false;
    } else if (a == "--any-user") {
      any_user = true;
    } else if (a == "--node" && i + 1 < args.size()) {
      char* end = nullptr;
      long n = std::strtol(args[++i].c_str(), &end, 10);
      // strtol leaves `end` at the first character it did not take, so "3x" is refused by *end. An
      // empty value would read as 0 and needs its own test. A number too big for long comes back
      // as LONG_MAX or LONG_MIN and fails the range.
      if (args[i].empty() || *end || n < 0 || n > 255) {
        std::fprintf(stderr, "pcehost watch: --node takes 0-255, not '%s'\n", args[i].c_str());
        return kExitUsage;
      }
      node = int(n);
    } else if (!a.empty() && a[0] != '-' && where.empty()) {
      where = a;
    } else {
      Help(stderr);
      return kExitUsage;
    }
  }
  int status = kExitOk;
  // An empty path means Target has already printed the reason and set `status`.
  std::string path = Target(where, node, any_user, status);
  if (path.empty()) return status;

  std::string error;
  int fd = ConnectToNode(path, error, nullptr, any_user);
  if (fd < 0) {
    std::fprintf(stderr, "pcehost watch: %s\n", error.c_str());
    return kExitFailure;
  }

  int cols, rows;
  Size(cols, rows);
  // The erase byte told to the door: DEL unless stdin is a terminal with an erase character of its
  // own.
  uint8_t erase = 0x7F;
  termios t{};
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &t) == 0 && t.c_cc[VERASE] != _POSIX_VDISABLE)
    erase = uint8_t(t.c_cc[VERASE]);
  const char* term = std::getenv("TERM");
  // Sent before raw mode is entered, so this failure can return without restoring the terminal.
  if (!SendAll(fd, machine::WatchEncodeHello(cols, rows, erase, bell ? 0 : machine::kWatchFlagNoBell,
                                             term ? term : ""))) {
    std::fprintf(stderr, "pcehost watch: %s: the door closed the connection\n", path.c_str());
    close(fd);
    return kExitFailure;
  }

  // Installed before Enter: a signal's default action would end the process with the terminal left
  // raw.
  struct sigaction sa {};
  sa.sa_handler = OnQuit;  // no SA_RESTART: poll returns and the loop looks
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  // Writing to a closed socket or pipe then fails with an error, and the loop can end through the
  // clean-up below.
  signal(SIGPIPE, SIG_IGN);

  ViewerScreen screen(cols, rows, bell);
  Terminal term_modes;
  term_modes.Enter();
  // Starts as kDoorEnded, so each plain break below, such as a failed send, is reported as the
  // door's end.
  enum class End { kDetached, kDoorEnded, kSignal, kTerminalGone } end = End::kDoorEnded;
  bool stdin_open = true;
  char buf[16384];
  for (;;) {
    if (g_quit) {
      end = End::kSignal;
      break;
    }
    if (g_resized) {
      // Cleared before measuring, so a resize that arrives meanwhile sets it again and is handled
      // on the next pass.
      g_resized = 0;
      Size(cols, rows);
      screen.Resize(cols, rows);
      if (!SendAll(fd, machine::WatchEncodeSize(cols, rows))) break;
    }
    // poll ignores an entry with a negative descriptor. Once stdin has ended this keeps it from
    // being reported ready over and over.
    pollfd p[2] = {{fd, POLLIN, 0}, {stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tests for any event, not just POLLIN, so that a hang-up also leads to the read that finds
    // the end.
    if (p[0].revents) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the door ended or dropped this viewer
      screen.Feed(buf, size_t(n));
      // The emulator's replies to the bytes just fed travel back as keys, the same way as typed
      // ones.
      std::string answers = screen.TakeAnswers();
      if (!answers.empty() && !SendAll(fd, machine::WatchEncodeKeys(answers.data(), answers.size())))
        break;
      std::string drawn = screen.Draw();
      if (!machine::WriteAll(STDOUT_FILENO, drawn.data(), drawn.size())) {
        end = End::kTerminalGone;
        break;
      }
    }
    if (p[1].revents) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Input ended (a pipe): go on showing the screen until the door ends.
        stdin_open = false;
        continue;
      }
      // Keys typed before Ctrl-] still go to the door and those after it are dropped: for 'a',
      // 'b', 0x1D, 'c', `keys` is 2.
      char* stop = static_cast<char*>(std::memchr(buf, kDetachKey, size_t(n)));
      size_t keys = stop ? size_t(stop - buf) : size_t(n);
      if (keys && !SendAll(fd, machine::WatchEncodeKeys(buf, keys))) break;
      if (stop) {
        end = End::kDetached;
        break;
      }
    }
  }
  close(fd);
  // With the terminal gone a further write would be pointless.
  if (end != End::kTerminalGone) {
    // Colours reset, cursor shown, on a fresh line under whatever the door drew last.
    static const char kReset[] = "\x1b[0m\x1b[?25h\r\n";
    machine::WriteAll(STDOUT_FILENO, kReset, sizeof kReset - 1);
  }
  // Done before the messages below, since raw mode also turns off output processing and a bare
  // "\n" would not return to the first column.
  term_modes.Leave();
  switch (end) {
    case End::kDetached:
      std::fprintf(stderr, "pcehost watch: detached from %s; the door goes on\n", path.c_str());
      break;
    case End::kDoorEnded:
      std::fprintf(stderr, "pcehost watch: %s: the door closed the connection\n", path.c_str());
      break;
    case End::kSignal:
      std::fprintf(stderr, "pcehost watch: stopped by signal %d\n", int(g_quit));
      // The shell's convention for a death by signal: SIGTERM, 15, gives 143.
      return 128 + int(g_quit);
    case End::kTerminalGone:
      return kExitFailure;
  }
  return kExitOk;
}

const VerbRegistrar kRegistrar({"watch", "show a running door's screen here and type on its keyboard", Run});

}  // namespace
}  // namespace pcehost

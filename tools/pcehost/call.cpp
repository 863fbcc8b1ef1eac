// pcehost call DIR [--node N] [--telnet] [--dump FILE] -- PROGRAM [ARGS...]: runs a door
// for one caller sitting at this terminal, then says how it ended and what it changed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_records.h"
#include "edge/terminal_cp437.h"
#include "edge/write_all.h"
#include "verbs.h"

namespace pcehost {
namespace {

// Help that was asked for goes to stdout with kExitOk; after a usage error it goes to stderr.
void Help(FILE* out) {
  std::fprintf(
      out,
      "usage: pcehost call DIR [--node N] [--telnet] [--dump FILE] -- PROGRAM [ARGS...]\n\n"
      "Runs PROGRAM as the door for a caller at this terminal: PCEXPRESS is DIR, COM1 is\n"
      "this terminal (in raw mode while the door runs; code page 437 shown as UTF-8), and\n"
      "the door's local screen is headless. Nothing is written to DIR but what the door\n"
      "itself writes. Afterwards the door's exit code is printed, with every field of\n"
      "PCEDOOR.DA<N> and EXPRESS.CF<N> whose value changed.\n\n"
      "  --node N     the node whose records are summarised (0-9, default 0); -N<N> is\n"
      "               given to the door unless ARGS already hold a node switch\n"
      "  --telnet     the line speaks telnet (IAC escaping and option negotiation)\n"
      "  --dump FILE  write the door's local screen to FILE when it ends\n\n"
      "Closing the terminal hangs the caller up. The exit status is the door's.\n");
}

// The handlers only set flags, as little else is allowed inside one; the relay loop in Run acts on
// them. Zero means no signal yet, and a later signal overwrites an earlier one.
volatile sig_atomic_t g_signal = 0;
void OnSignal(int s) { g_signal = s; }
// Kept apart from g_signal because a stop can happen many times in one call, while an ending
// signal is acted on once.
volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// The terminal as the caller's: raw while the door runs, as it was afterwards.
struct RawTerminal {
  bool active = false;
  termios saved{};
  void Enter() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) active = true;
  }
  // The door's last colour and any mode it set stay on a terminal until something resets
  // them, so the user's shell would carry on in them: every way out resets them first.
  void Leave() {
    if (isatty(STDOUT_FILENO)) machine::WriteAll(STDOUT_FILENO, kReset, sizeof kReset - 1);
    if (active) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    active = false;
  }
  // Attributes; shift-in and G0 as ASCII; insert mode off, autowrap on, cursor shown;
  // normal cursor and keypad keys; no mouse reports or bracketed paste; the whole screen
  // as scrolling region (set between a cursor save and restore, as setting it homes).
  static constexpr char kReset[] =
      "\x1b[0m\x0f\x1b(B\x1b[4l\x1b[?7h\x1b[?25h\x1b[?1l\x1b>"
      "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?2004l\x1b" "7\x1b[r\x1b" "8";
};

// The host file named base<node> in dir, matched without regard to case as the door does.
std::string FindHostFile(const std::string& dir, const std::string& name) {
  // Without a match the name is returned as asked for, so the result is a path with a slash in it
  // even when the file does not exist yet.
  std::string found = dir + "/" + name;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        found = dir + "/" + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

struct Snapshot {
  std::string path;
  FileKind kind;
  bool present = false;
  std::vector<uint8_t> data;
  timespec mtime{};
};

// A file that cannot be read counts as absent, and the error text is dropped.
Snapshot Take(const std::string& path, FileKind kind) {
  Snapshot s;
  s.path = path;
  s.kind = kind;
  std::string err;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && ReadWholeFile(path, s.data, err)) {
    s.present = true;
    s.mtime = st.st_mtim;
  }
  return s;
}

// Bytes a field covers: strings give their size, numbers have theirs by type.
size_t Width(const Field& f) {
  switch (f.type) {
    case FieldType::U8:
    // The field tables leave size at 0 for single bytes, which must still count as one here.
    case FieldType::Flag: return f.size ? f.size : 1;
    case FieldType::U16:
    case FieldType::I16: return 2;
    case FieldType::U32:
    case FieldType::I32: return 4;
    default: return f.size;
  }
}

// Compares one host file before and after the door ran. A file missing on either side, or shorter
// than a record, is reported without looking at its fields.
void Summarise(const Snapshot& a, const Snapshot& b, FILE* out) {
  // The path must contain a slash, or strrchr gives null; FindHostFile puts one in.
  const char* name = std::strrchr(a.path.c_str(), '/') + 1;
  if (!a.present && !b.present) {
    std::fprintf(out, "%s: not there\n", name);
    return;
  }
  if (a.present != b.present) {
    std::fprintf(out, "%s: %s\n", name, b.present ? "made by the door" : "removed");
    return;
  }
  // The time stamp is judged apart from the contents, so a door that wrote back identical data is
  // shown as having written with 0 fields changed.
  bool written = a.mtime.tv_sec != b.mtime.tv_sec || a.mtime.tv_nsec != b.mtime.tv_nsec;
  size_t size = RecordSize(a.kind);
  // FormatField reads at fixed offsets without a length check, so both copies must hold a whole
  // record before the loop below.
  if (a.data.size() < size || b.data.size() < size) {
    std::fprintf(out, "%s: %s, %zu bytes before, %zu after (shorter than a record)\n", name,
                 written ? "written" : "not written", a.data.size(), b.data.size());
    return;
  }
  // Marks the bytes that belong to some field. Differences elsewhere in the record have no name to
  // print and are only counted.
  std::vector<bool> known(size, false);
  std::vector<std::string> lines;
  for (const Field& f : Fields(a.kind)) {
    for (size_t i = f.offset; i < f.offset + Width(f) && i < size; ++i) known[i] = true;
    // Fields are compared as shown text, so a byte left behind a string's current length does not
    // count as a change.
    std::string va = FormatField(f, a.data.data()), vb = FormatField(f, b.data.data());
    if (va != vb) lines.push_back("  " + f.name + ": " + va + " -> " + vb);
  }
  size_t other = 0;
  for (size_t i = 0; i < size; ++i)
    if (!known[i] && a.data[i] != b.data[i]) ++other;
  if (a.data.size() != b.data.size())
    lines.push_back("  size: " + std::to_string(a.data.size()) + " -> " +
                    std::to_string(b.data.size()));
  std::fprintf(out, "%s: %s, %zu field%s changed\n", name,
               written ? "written back" : "not written back", lines.size(),
               lines.size() == 1 ? "" : "s");
  for (const std::string& l : lines) std::fprintf(out, "%s\n", l.c_str());
  if (other) std::fprintf(out, "  %zu other byte%s changed\n", other, other == 1 ? "" : "s");
}

// Strips telnet commands from the door's output and refuses every option it offers.
struct TelnetPeer {
  // Kept between calls, because a read may end in the middle of a telnet command.
  int state = 0;  // 0 data, 1 after IAC, 2 verb seen, 3 subnegotiation, 4 IAC inside it
  uint8_t verb = 0;
  void Decode(const uint8_t* in, size_t n, std::string& data, std::string& replies) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = in[i];
      switch (state) {
        case 0:
          if (b == 255) state = 1;
          else data += char(b);
          break;
        case 1:
          // A doubled 255 stands for one data byte of that value.
          if (b == 255) {
            data += char(255);
            state = 0;
          } else if (b >= 251 && b <= 254) {
            verb = b;
            state = 2;
          } else {
            // 250 opens a subnegotiation, whose contents run on until 255 240; any other command
            // is complete after these two bytes and is dropped.
            state = b == 250 ? 3 : 0;
          }
          break;
        case 2: {
          // WILL -> DONT, DO -> WONT; WONT and DONT need no answer.
          if (verb == 251 || verb == 253) {
            // For example, the offer 255 251 1 is answered with 255 254 1.
            replies += char(255);
            replies += char(verb == 251 ? 254 : 252);
            replies += char(b);
          }
          state = 0;
          break;
        }
        case 3:
          if (b == 255) state = 4;
          break;
        case 4:
          // Only 240 ends the subnegotiation. A doubled 255 is data inside it, so skipping goes
          // on.
          state = b == 240 ? 0 : 3;
          break;
      }
    }
  }
};

// The door speaks ANSI-BBS, whose screen clear also homes the cursor; a VT100-style
// terminal leaves the cursor where it was, so the home is added. The rest passes as it is,
// code page 437 shown as UTF-8.
struct BbsToTerminal {
  int state = 0;  // 0 text, 1 after ESC, 2 inside CSI
  std::string params;
  void Feed(uint8_t b, std::string& out) {
    // A high byte cannot be part of an escape sequence, so it abandons any that was open and is
    // converted as text.
    if (b >= 0x80) {
      state = 0;
      machine::AppendCp437(out, b);
      return;
    }
    // Bytes go out at once, before it is known what sequence they form. The home can therefore
    // only follow the clear: ESC [ 2 J is sent on as ESC [ 2 J ESC [ H.
    out += char(b);
    if (state == 0) {
      if (b == 27) state = 1;
    } else if (state == 1) {
      state = b == '[' ? 2 : 0;
      params.clear();
    } else if (b >= 0x40 && b <= 0x7E) {
      if (b == 'J' && params == "2") out += "\x1b[H";
      state = 0;
    } else if (params.size() < 16) {
      // The cap bounds memory on an endless sequence. Cut parameters cannot be mistaken for "2",
      // since the first 16 characters are kept.
      params += char(b);
    }
  }
};

// Typed UTF-8 becomes code page 437; what has no glyph there goes as '?'.
struct Utf8ToCp437 {
  // The bits gathered so far, with need counting the bytes still to come. Both last between calls,
  // as a character may be split over two reads.
  uint32_t cp = 0;
  int need = 0;
  void Feed(uint8_t b, std::string& out) {
    if (need == 0) {
      if (b < 0x80) out += char(b);
      else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, need = 1;
      else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, need = 2;
      else if ((b & 0xF8) == 0xF0) cp = b & 0x07, need = 3;
      else out += '?';
      return;
    }
    // The sequence broke off. It yields one '?', and this byte is fed again as the start of
    // something new; need is 0 by then, so the call nests only once.
    if ((b & 0xC0) != 0x80) {
      need = 0;
      out += '?';
      Feed(b, out);
      return;
    }
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
    if (--need == 0) {
      int c = machine::UnicodeToCp437(cp);
      out += c < 0 ? '?' : char(c);
    }
  }
};

// Only the first two characters are looked at, so -N3 and /n3 both count.
bool HasNodeSwitch(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') && (a[1] == 'N' || a[1] == 'n')) return true;
  return false;
}

// Records the host files, starts the door on one end of a socket pair, relays between the other
// end and this terminal until the door is done, then compares the files. Returns the door's exit
// code, 128 plus the signal that killed it, or a usage or failure code if the call never started.
int Run(const std::vector<std::string>& args) {
  if (!args.empty() && IsHelp(args[0])) {
    Help(stdout);
    return kExitOk;
  }
  std::string dir, dump;
  int node = 0;
  bool telnet = false;
  std::vector<std::string> program;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after the dashes belongs to the door, even a --help.
      program.assign(args.begin() + long(i) + 1, args.end());
      break;
    } else if (a == "--node" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (v.size() != 1 || v[0] < '0' || v[0] > '9') {
        std::fprintf(stderr, "pcehost call: --node takes 0 to 9, not '%s'\n", v.c_str());
        return kExitUsage;
      }
      node = v[0] - '0';
    } else if (a == "--telnet") {
      telnet = true;
    } else if (a == "--dump" && i + 1 < args.size()) {
      dump = args[++i];
    } else if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    } else if (dir.empty() && !a.empty() && a[0] != '-') {
      dir = a;
    } else {
      std::fprintf(stderr, "pcehost call: unexpected argument '%s'\n\n", a.c_str());
      Help(stderr);
      return kExitUsage;
    }
  }
  if (dir.empty() || program.empty()) {
    Help(stderr);
    return kExitUsage;
  }
  char real[PATH_MAX];
  // The absolute path keeps PCEXPRESS valid whatever directory the door moves to; a directory that
  // does not exist ends the call here.
  if (!realpath(dir.c_str(), real)) {
    std::fprintf(stderr, "pcehost call: %s: %s\n", dir.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  dir = real;
  std::string n = std::to_string(node);
  // Both snapshots must be taken before the fork, or the door's own writes could already be in
  // them.
  Snapshot drop0 = Take(FindHostFile(dir, "PCEDOOR.DA" + n), FileKind::DropFile);
  Snapshot cfg0 = Take(FindHostFile(dir, "EXPRESS.CF" + n), FileKind::Config);

  int sv[2];
  // Close-on-exec keeps the door from inheriting this program's end; holding it, the door would
  // never see its caller hang up.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::fprintf(stderr, "pcehost call: socketpair: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  int msg[2];  // the door's own standard output and error, shown after the call
  if (pipe2(msg, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pcehost call: pipe: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  // Goes directly behind the program name, ahead of the door's other arguments.
  if (!HasNodeSwitch(program)) program.insert(program.begin() + 1, "-N" + n);

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  // Writing to a line the door has closed must return an error; the signal would kill this program
  // with the terminal still raw.
  signal(SIGPIPE, SIG_IGN);

  RawTerminal term;
  term.Enter();
  // The relay writes to the descriptor directly, so text still buffered in stdio has to go out
  // first to keep its place.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int line = dup(sv[1]);  // without close-on-exec: the door's COM1
    int devnull = open("/dev/null", O_RDONLY);
    // The door gets an empty standard input, so it cannot take keys meant for the line.
    dup2(devnull, STDIN_FILENO);
    dup2(msg[1], STDOUT_FILENO);
    dup2(msg[1], STDERR_FILENO);
    std::string com = "fd:" + std::to_string(line) + (telnet ? ",telnet" : "");
    setenv("PCEXPRESS", (dir + "/").c_str(), 1);
    setenv("VANTOR_COM1", com.c_str(), 1);
    setenv("VANTOR_CONSOLE", "headless", 1);
    if (!dump.empty()) setenv("VANTOR_SCREEN_DUMP", dump.c_str(), 1);
    else unsetenv("VANTOR_SCREEN_DUMP");
    // An ignored signal stays ignored across exec, so the default is restored for the door.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    std::vector<char*> argv;
    for (std::string& s : program) argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "pcehost call: %s: %s\n", argv[0], std::strerror(errno));
    // Leaves without running the parent's exit handlers or flushing its buffers a second time. The
    // message above travels through the pipe and appears among the door's messages.
    _exit(127);
  }
  // The parent must drop its copies of the door's ends, or neither the socket nor the pipe would
  // ever report end of file and the loop below would not finish.
  close(sv[1]);
  close(msg[1]);
  if (pid < 0) {
    term.Leave();
    std::fprintf(stderr, "pcehost call: fork: %s\n", std::strerror(errno));
    return kExitFailure;
  }

  int line = sv[0];
  std::string messages;
  TelnetPeer peer;
  Utf8ToCp437 typed;
  BbsToTerminal screen;
  bool input_open = true, msg_open = true;
  bool forwarded = false;
  // The pipe keeps the loop going after the line has closed, so messages from a door that is still
  // shutting down are collected too.
  while (line >= 0 || msg_open) {
    if (g_stop) {
      // Stopped, this terminal is the user's again; the door runs on, its line unread.
      g_stop = 0;
      term.Leave();
      // With the handler in place raise would only set the flag again. The default action stops
      // the process here, and the lines below run once it is continued; sa still holds OnStop from
      // its last use.
      signal(SIGTSTP, SIG_DFL);
      raise(SIGTSTP);
      sigaction(SIGTSTP, &sa, nullptr);
      term.Enter();
    }
    if (g_signal && !forwarded) {
      // A hang-up of this terminal drops the caller's line; anything else ends the door.
      if (g_signal == SIGHUP && line >= 0) {
        close(line);
        line = -1;
      } else {
        // SIGINT and SIGQUIT reach the door as SIGTERM. SIGHUP comes this way only when the line
        // has already been closed.
        kill(pid, g_signal == SIGINT || g_signal == SIGQUIT ? SIGTERM : g_signal);
      }
      forwarded = true;
    }
    pollfd fds[3];
    int nfds = 0;
    int iline = -1, iin = -1, imsg = -1;
    if (line >= 0) fds[iline = nfds++] = {line, POLLIN, 0};
    if (line >= 0 && input_open) fds[iin = nfds++] = {STDIN_FILENO, POLLIN, 0};
    if (msg_open) fds[imsg = nfds++] = {msg[0], POLLIN, 0};
    // The timeout bounds the delay for a signal that arrives after the flags were checked but
    // before poll began waiting.
    int r = poll(fds, nfds_t(nfds), 200);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    uint8_t buf[4096];
    // Any event counts, hang-up and error included; read then returns 0 or less and the line is
    // closed.
    if (iline >= 0 && fds[iline].revents) {
      ssize_t got = read(line, buf, sizeof buf);
      if (got <= 0) {
        close(line);
        line = -1;
      } else {
        std::string data, replies, shown;
        if (telnet) peer.Decode(buf, size_t(got), data, replies);
        else data.assign(reinterpret_cast<char*>(buf), size_t(got));
        if (!replies.empty()) machine::WriteAll(line, replies.data(), replies.size());
        for (char c : data) screen.Feed(uint8_t(c), shown);
        machine::WriteAll(STDOUT_FILENO, shown.data(), shown.size());
      }
    }
    // The block above may have closed the line in this same round, so it is tested again.
    if (iin >= 0 && line >= 0 && fds[iin].revents) {
      ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got <= 0) {
        // The caller's terminal is gone: hang the line up.
        input_open = false;
        close(line);
        line = -1;
      } else {
        std::string out;
        for (ssize_t i = 0; i < got; ++i) {
          std::string c;
          typed.Feed(buf[i], c);
          for (char ch : c) {
            out += ch;
            // In telnet a data byte 255 must be doubled and a bare carriage return followed by
            // NUL, so Enter is sent as 13 0.
            if (telnet && uint8_t(ch) == 255) out += ch;
            if (telnet && ch == '\r') out += '\0';
          }
        }
        machine::WriteAll(line, out.data(), out.size());
      }
    }
    if (imsg >= 0 && fds[imsg].revents) {
      ssize_t got = read(msg[0], buf, sizeof buf);
      if (got <= 0) msg_open = false;
      else messages.append(reinterpret_cast<char*>(buf), size_t(got));
    }
  }
  // Still open only if poll itself failed.
  if (line >= 0) close(line);
  close(msg[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Must come before the printing below, since raw mode does not turn a newline into a return to
  // the first column.
  term.Leave();

  std::printf("\n");
  if (!messages.empty()) {
    std::printf("door's messages:\n%s", messages.c_str());
    if (messages.back() != '\n') std::printf("\n");
  }
  int code;
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
    std::printf("door exit code: %d\n", code);
  } else {
    // The shell's convention: a door killed by SIGTERM, 15, gives 143.
    code = 128 + WTERMSIG(status);
    std::printf("door ended by signal %d\n", WTERMSIG(status));
  }
  // Read again only after waitpid, when the door can no longer be writing.
  Summarise(drop0, Take(drop0.path, drop0.kind), stdout);
  Summarise(cfg0, Take(cfg0.path, cfg0.kind), stdout);
  return code;
}

// Run has internal linkage, so this object is what carries it out of the file.
const VerbRegistrar kRegister({"call", "run a door with a caller at this terminal", Run});

}  // namespace
}  // namespace pcehost

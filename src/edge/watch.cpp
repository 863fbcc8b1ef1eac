// The watch point: the listening socket, its checks of place and peer, and the viewers.
// Nothing here ever waits on a viewer: sends are non-blocking and a viewer whose backlog
// passes the bound is dropped.
#include "edge/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/settings.h"
#include "edge/endpoint.h"
#include "edge/terminal_cp437.h"

namespace machine {

namespace {
// The socket to remove from signal context.
struct EmergencyRecord {
  volatile sig_atomic_t armed = 0;
  int dir_fd = -1;
  char name[256] = {};
};
EmergencyRecord g_em;

std::string Errno(int e) { return std::strerror(e); }

// An address for name inside the directory open as dir_fd: through /proc the directory
// is the one checked, whatever its path now holds, and a long host path still fits.
bool MakeAddress(int dir_fd, const std::string& name, const std::string& full, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  char via[sizeof a.sun_path];
  int n = std::snprintf(via, sizeof via, "/proc/self/fd/%d/%s", dir_fd, name.c_str());
  struct stat st {};
  if (n > 0 && size_t(n) < sizeof a.sun_path && stat("/proc/self/fd", &st) == 0) {
    std::memcpy(a.sun_path, via, size_t(n) + 1);
    return true;
  }
  if (full.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, full.c_str(), full.size() + 1);
  return true;
}

// Printable text for the status line: code page 437 as UTF-8, controls and tabs blanked.
std::string StatusText(const std::string& s) {
  std::string r;
  for (char ch : s) {
    uint8_t c = uint8_t(ch);
    if (c < 32 || c == 127) {
      r += ' ';
    } else {
      AppendCp437(r, c);
    }
  }
  return r;
}
}  // namespace

struct WatchPoint::Conn {
  WatchPoint* owner = nullptr;
  int fd = -1;
  PollSource source;
  uid_t uid = 0;
  pid_t pid = 0;
  WatchFrameReader reader;
  std::unique_ptr<TerminalRenderer> renderer;  // once it said hello: a viewer
  bool cells = false;                          // or, with the cells flag, a viewer of cells
  // What a viewer of cells was last sent, and the screen's row change counts then.
  std::vector<Cell> shown;
  uint64_t seen_rows[TextScreen::kMaxRows] = {};
  int shown_rows = 0, shown_x = -1, shown_y = -1;
  bool shown_cursor = false;
  std::string shown_status;
  int64_t shown_status_ms = 0;
  bool Viewer() const { return renderer || cells; }
  KeyDecoder decoder;
  bool bell = true;
  std::string term;
  int cols = 80, rows = 25;
  int64_t since_ms = 0;  // accepted at
  std::vector<KeyEvent> keys;  // typed, not yet handed to the keyboard
  std::string out;       // bytes not yet taken by the socket
  bool closing = false;  // close once out is sent (a status reply)
  bool dead = false;
};

WatchPoint::WatchPoint(TextScreen& screen, KeySink sink, void* ctx)
    : screen_(screen), sink_(sink), sink_ctx_(ctx) {
  listen_source_.ctx = this;
  listen_source_.on_ready = ListenReady;
  pty_source_.ctx = this;
  pty_source_.on_ready = PtyReady;
}

WatchPoint::~WatchPoint() { Close(); }

bool WatchPoint::Open(const std::string& path, bool own_dir, int node, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    if (dir_fd_ >= 0) close(dir_fd_);
    dir_fd_ = -1;
    return false;
  };
  Close();
  node_ = node;
  std::string limit = GetSetting("VANTOR_WATCH_CONNECTIONS");
  max_connections_ = limit.empty() ? kDefaultConnections : size_t(std::stoul(limit));
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() >= sizeof g_em.name) return fail("not a socket name");

  if (own_dir && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make its folder: " + Errno(errno));
  // The folder made here must be that folder, not a link planted in its place.
  dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (own_dir ? O_NOFOLLOW : 0));
  if (dir_fd_ < 0)
    return fail(errno == ELOOP ? dir + " is a symbolic link, not followed"
                               : "cannot open its folder: " + Errno(errno));
  if (own_dir) {
    struct stat st {};
    if (fstat(dir_fd_, &st) != 0) return fail("cannot read its folder: " + Errno(errno));
    if (st.st_uid != geteuid())
      return fail(dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user");
    if ((st.st_mode & 07777) != 0700 && fchmod(dir_fd_, 0700) != 0)
      return fail("cannot make its folder private: " + Errno(errno));
  }

  sockaddr_un addr{};
  if (!MakeAddress(dir_fd_, name, path, addr)) return fail("path too long for a socket");

  struct stat st {};
  if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail("is a symbolic link, not followed or replaced");
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket; left alone");
    // A socket left by a door that was killed takes no connection: replace it. One that
    // does belongs to a door still running on this node.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail("socket: " + Errno(errno));
    int r = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int e = errno;
    close(probe);
    if (r == 0) return fail("another door serves this node already");
    if (e != ECONNREFUSED) return fail("a socket that cannot be tested: " + Errno(e));
    if (unlinkat(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT)
      return fail("cannot replace the stale socket: " + Errno(errno));
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + Errno(errno));
  mode_t old = umask(0177);  // born 0600: no moment in which others may connect
  int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  umask(old);
  if (r != 0) {
    close(fd);
    return fail("bind: " + Errno(e));
  }
  if (listen(fd, 8) != 0 || fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e = errno;
    unlinkat(dir_fd_, name.c_str(), 0);
    close(fd);
    return fail("listen: " + Errno(e));
  }
  listen_fd_ = fd;
  ino_ = st.st_ino;
  path_ = path;
  dir_path_ = dir;
  name_ = name;
  own_dir_ = own_dir;
  listen_source_.fd = fd;
  listen_source_.events = POLLIN;
  AddPollSource(&listen_source_);

  g_em.armed = 0;
  g_em.dir_fd = dir_fd_;
  std::memcpy(g_em.name, name.c_str(), name.size() + 1);
  g_em.armed = 1;
  return true;
}

void WatchPoint::EmergencyUnlink() {
  if (!g_em.armed) return;
  g_em.armed = 0;
  unlinkat(g_em.dir_fd, g_em.name, 0);
}

void WatchPoint::Close() {
  ClosePty();
  for (auto& c : conns_) {
    if (c->dead) continue;
    if (c->cells) {
      c->shown_status_ms = INT64_MIN;  // the last byte count too
      SendCells(*c);                   // the last screen, as the terminal viewers get theirs
    }
    if (c->renderer) {
      c->renderer->Render(screen_);
      c->renderer->Stop(true);
      c->renderer->TakeOutput(c->out);
    }
    Send(*c);
    Drop(*c, "");
  }
  conns_.clear();
  if (listen_fd_ < 0) return;
  g_em.armed = 0;
  RemovePollSource(&listen_source_);
  close(listen_fd_);
  listen_fd_ = -1;
  listen_source_.fd = -1;
  // Only the socket made here: a later door may have replaced it.
  struct stat st {};
  if (fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_ino == ino_)
    unlinkat(dir_fd_, name_.c_str(), 0);
  close(dir_fd_);
  dir_fd_ = -1;
  if (own_dir_) rmdir(dir_path_.c_str());  // only when no other node's socket is in it
}

void WatchPoint::ListenReady(void* ctx, short) { static_cast<WatchPoint*>(ctx)->Accept(); }

void WatchPoint::ConnReady(void* ctx, short revents) {
  Conn* c = static_cast<Conn*>(ctx);
  c->owner->OnConn(*c, revents);
}

void WatchPoint::Accept() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a connection gone before it was taken
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string refusal;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      refusal = "-the door cannot tell who you are\n";
    } else if (cred.uid != geteuid() && cred.uid != 0) {
      refusal = "-refused: node " + std::to_string(node_) + "'s console is served only to uid " +
                std::to_string(geteuid()) + " (the door's user) and root, not to uid " +
                std::to_string(cred.uid) + "\n";
      if (notice_)
        notice_("watch: refused a viewer of uid " + std::to_string(cred.uid) + " (pid " +
                std::to_string(cred.pid) + ")");
    } else if (conns_.size() >= max_connections_) {
      refusal = std::string(kWatchBusy) + " node " + std::to_string(node_) + " has " +
                std::to_string(max_connections_) + " connections already\n";
    }
    if (!refusal.empty()) {
      // A fresh socket's buffer takes one short line at once.
      (void)!send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->owner = this;
    c->fd = fd;
    c->uid = cred.uid;
    c->pid = cred.pid;
    c->source.fd = fd;
    c->source.events = POLLIN;
    c->source.ctx = c.get();
    c->source.on_ready = ConnReady;
    c->out = std::string(kWatchGreeting) + " node " + std::to_string(node_) + "\n";
    c->since_ms = MonoMs();
    MachineWakeBy(c->since_ms + kGreetingMs);
    AddPollSource(&c->source);
    conns_.push_back(std::move(c));
    Send(*conns_.back());
  }
}

void WatchPoint::OnConn(Conn& c, short revents) {
  if (c.dead) return;
  if (revents & POLLOUT) Send(c);
  if (c.dead) return;
  if (revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      Drop(c, n == 0 ? "detached" : "connection lost: " + Errno(errno));
      return;
    }
    if (c.closing) return;  // a status reply is on its way; the rest is not read
    std::vector<WatchFrame> frames;
    bool ok = c.reader.Feed(buf, size_t(n), frames);
    Frames(c, frames);
    if (!ok && !c.dead) Drop(c, "protocol error: " + c.reader.Error());
  }
}

void WatchPoint::Frames(Conn& c, std::vector<WatchFrame>& frames) {
  for (WatchFrame& f : frames) {
    if (c.dead || c.closing) return;
    switch (f.type) {
      case kWatchHello:
        if (c.Viewer()) return Drop(c, "protocol error: a second hello");
        if (f.flags & kWatchFlagCells) {
          c.cells = true;
          c.decoder.SetEraseChar(f.erase);
          if (relaying_) {
            // Joining a running shell: its screen as it stands, then its output.
            c.out += WatchEncodeFrame(kWatchShell, "1");
            std::string drawn = pty_screen_->Render(kWatchCellsCols, kWatchCellsRows);
            for (size_t at = 0; at < drawn.size(); at += kWatchMaxPayload)
              c.out += WatchEncodeFrame(kWatchShellOutput, drawn.substr(at, kWatchMaxPayload));
          }
          if (!notice_line_.empty())
            c.out += WatchEncodeFrame(kWatchNotice, StatusText(notice_line_));
          if (notice_)
            notice_("watch: viewer of cells attached (uid " + std::to_string(c.uid) + ", pid " +
                    std::to_string(c.pid) + ")");
          SendCells(c);
          break;
        }
        c.renderer = std::make_unique<TerminalRenderer>();
        c.decoder.SetEraseChar(f.erase);
        c.bell = !(f.flags & kWatchFlagNoBell);
        c.term = f.term;
        c.cols = f.cols;
        c.rows = f.rows;
        c.renderer->Start(screen_, f.cols, f.rows);
        if (relaying_) {
          // The child's terminal is what the others see now; this one joins it there,
          // drawn as it stands.
          std::string screen;
          c.renderer->TakeOutput(screen);
          c.out += pty_screen_->Render(f.cols, f.rows);
        } else {
          c.renderer->TakeOutput(c.out);
          AddNotice(c);
        }
        if (notice_)
          notice_("watch: viewer attached (uid " + std::to_string(c.uid) + ", pid " +
                  std::to_string(c.pid) + ", " + std::to_string(f.cols) + "x" +
                  std::to_string(f.rows) + " " + (c.term.empty() ? "?" : c.term) + ")");
        Send(c);
        break;
      case kWatchKeys: {
        if (!c.Viewer()) return Drop(c, "protocol error: keys before hello");
        if (relaying_) {
          // Typed at the child's terminal as they came; a pty that is full drops them.
          (void)!write(pty_master_, f.keys.data(), f.keys.size());
          break;
        }
        c.decoder.Feed(f.keys.data(), f.keys.size(), MonoMs(), c.keys);
        break;
      }
      case kWatchSize:
        if (!c.Viewer()) return Drop(c, "protocol error: size before hello");
        if (c.cells) break;  // it draws the door's own 80 columns whatever its size
        c.cols = f.cols;
        c.rows = f.rows;
        if (relaying_) {
          winsize ws{};
          ws.ws_col = uint16_t(f.cols);
          ws.ws_row = uint16_t(f.rows);
          ioctl(pty_master_, TIOCSWINSZ, &ws);
          pty_screen_->Resize(f.cols, f.rows);
          break;
        }
        c.renderer->SetSize(screen_, f.cols, f.rows);
        c.renderer->TakeOutput(c.out);
        AddNotice(c);
        Send(c);
        break;
      case kWatchQuery:
        if (c.Viewer()) return Drop(c, "protocol error: a query from a viewer");
        c.out += StatusLine();
        c.closing = true;
        Send(c);
        break;
    }
  }
}

void WatchPoint::Send(Conn& c) {
  if (c.dead) return;
  size_t off = 0;
  while (off < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + off, c.out.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      c.out.clear();
      Drop(c, "connection lost: " + Errno(errno));
      return;
    }
  }
  c.out.erase(0, off);
  if (c.out.empty() && c.closing) {
    Drop(c, "");
    return;
  }
  SetEvents(c);
}

void WatchPoint::SetEvents(Conn& c) {
  // Keys not yet handed on leave the rest in the socket, where the viewer waits for room.
  bool read = c.keys.size() < kMaxKeysPerPass;
  c.source.events = short((read ? POLLIN : 0) | (c.out.empty() ? 0 : POLLOUT));
}

void WatchPoint::HandOnKeys(Conn& c) {
  if (c.keys.empty()) return;
  size_t n = 0;
  size_t held = BiosPendingKeyCount();
  if (held < kMaxKeysPerPass) n = std::min(c.keys.size(), kMaxKeysPerPass - held);
  if (n && sink_) {
    std::vector<KeyEvent> now(c.keys.begin(), c.keys.begin() + long(n));
    c.keys.erase(c.keys.begin(), c.keys.begin() + long(n));
    sink_(sink_ctx_, now);
  }
  SetEvents(c);
  // The rest goes on the next pass, which comes at once.
  if (!c.keys.empty()) MachineWakeBy(MonoMs());
}

void WatchPoint::Drop(Conn& c, const std::string& why) {
  if (c.dead) return;
  c.dead = true;
  if (c.Viewer() && notice_ && !why.empty())
    notice_("watch: viewer left (uid " + std::to_string(c.uid) + ", pid " +
            std::to_string(c.pid) + "): " + why);
  RemovePollSource(&c.source);
  c.source.events = 0;
  close(c.fd);
  c.fd = -1;
  c.out.clear();
}

void WatchPoint::ShowNotice(const std::string& line) {
  if (line == notice_line_) return;
  bool had = !notice_line_.empty();
  notice_line_ = line;
  for (auto& c : conns_) {
    if (!c->dead && c->cells) {
      c->out += WatchEncodeFrame(kWatchNotice, StatusText(line));
      Send(*c);
    }
    if (c->dead || !c->renderer || relaying_) continue;
    // The renderer does not know the notice is there: a whole redraw wipes it.
    if (had) c->renderer->Redraw(screen_);
    c->renderer->TakeOutput(c->out);
    AddNotice(*c);
    Send(*c);
  }
}

void WatchPoint::AddNotice(Conn& c) {
  if (notice_line_.empty()) return;
  std::string text = StatusText(notice_line_);
  size_t room = c.cols > 1 ? size_t(c.cols - 1) : 0;  // short of the last column: no wrap
  if (text.size() > room) text.resize(room);
  c.out += "\x1b" "7\x1b[1;1H\x1b[0;7m" + text + "\x1b[0m\x1b" "8";
}

bool WatchPoint::DropIfBacklogged(Conn& c) {
  if (c.out.size() <= kMaxBacklog) return false;
  Drop(c, "stopped reading (more than " + std::to_string(kMaxBacklog / 1024) + " KB waiting)");
  return true;
}

void WatchPoint::Service() {
  int64_t now = MonoMs();
  for (auto& cp : conns_) {
    Conn& c = *cp;
    if (c.dead) continue;
    if (!c.Viewer() && !c.closing) {
      if (now - c.since_ms >= kGreetingMs) Drop(c, "");
      continue;
    }
    if (!c.Viewer() || relaying_) continue;
    if (c.decoder.Pending()) {
      c.decoder.Tick(now, c.keys);
      // A lone Esc from a viewer is settled by its escape time, not by the next key.
      if (c.decoder.Pending()) MachineWakeBy(now + 10);
    }
    HandOnKeys(c);
    if (c.cells) {
      SendCells(c);
      continue;
    }
    c.renderer->Render(screen_);
    c.renderer->TakeOutput(c.out);
    if (DropIfBacklogged(c)) continue;
    if (!c.out.empty()) Send(c);
  }
  // Gone connections are freed here, outside the poll callbacks that may still hold them.
  std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->dead; });
}

void WatchPoint::SendCells(Conn& c) {
  std::string status = StatusLine();
  status.pop_back();  // its newline
  // The byte count moves with every screen the caller is sent: alone it is told once a
  // second at most.
  size_t sent_at = status.rfind("\tsent=");
  bool moved = status.compare(0, sent_at, c.shown_status, 0, c.shown_status.rfind("\tsent=")) != 0;
  if (status != c.shown_status && (moved || MonoMs() - c.shown_status_ms >= 1000)) {
    c.shown_status = status;
    c.shown_status_ms = MonoMs();
    c.out += WatchEncodeFrame(kWatchStatus, status);
  }
  // A row whose change count moved is compared with what this viewer has (a row can come
  // back as it was): 4 KB a pass at most.
  int rows = screen_.Rows();
  bool cursor = !screen_.CursorHidden();
  bool whole = c.shown_rows != rows;
  c.shown.resize(size_t(TextScreen::kMaxRows * TextScreen::kCols));
  std::string p;
  for (int y = 0; y < rows; ++y) {
    const Cell* row = screen_.Row(y);
    Cell* was = &c.shown[size_t(y * TextScreen::kCols)];
    const uint64_t count = screen_.RowChanges(y);
    if (!whole && count == c.seen_rows[y]) continue;
    c.seen_rows[y] = count;
    if (!whole && std::equal(row, row + TextScreen::kCols, was)) continue;
    p += char(y);
    for (int x = 0; x < TextScreen::kCols; ++x) {
      p += char(row[x].ch);
      p += char(row[x].attr);
      was[x] = row[x];
    }
  }
  if (!p.empty() || c.shown_x != screen_.CursorX() || c.shown_y != screen_.CursorY() ||
      c.shown_cursor != cursor) {
    std::string head;
    head += char(rows);
    head += char(screen_.CursorX());
    head += char(screen_.CursorY());
    head += char(cursor ? 1 : 0);
    c.shown_rows = rows;
    c.shown_x = screen_.CursorX();
    c.shown_y = screen_.CursorY();
    c.shown_cursor = cursor;
    c.out += WatchEncodeFrame(kWatchScreen, head + p);
  }
  if (DropIfBacklogged(c)) return;
  if (!c.out.empty()) Send(c);
}

int WatchPoint::ChildTerminal() {
  if (pty_slave_ >= 0) return pty_slave_;
  // A terminal viewer's terminal is the shell's when there is one; else a viewer of cells
  // reads it with a small VT reader of its own.
  const Conn* first = nullptr;
  for (const auto& c : conns_)
    if (!c->dead && (c->renderer || (c->cells && !first))) {
      first = c.get();
      if (c->renderer) break;
    }
  if (!first) return -1;
  int m = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (m < 0) return -1;
  if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
    close(m);
    return -1;
  }
  int sl = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (sl < 0) {
    close(m);
    return -1;
  }
  winsize ws{};
  ws.ws_col = uint16_t(first->cells ? kWatchCellsCols : first->cols);
  ws.ws_row = uint16_t(first->cells ? kWatchCellsRows : first->rows);
  ioctl(m, TIOCSWINSZ, &ws);
  pty_master_ = m;
  pty_slave_ = sl;
  pty_screen_ = std::make_unique<ShellScreen>(ws.ws_col, ws.ws_row);
  // Only a plain name goes into the child's environment.
  pty_term_.clear();
  for (char ch : first->cells ? std::string(kWatchCellsTerm) : first->term) {
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                 ch == '-' || ch == '_' || ch == '.' || ch == '+';
    if (!plain) {
      pty_term_.clear();
      break;
    }
    pty_term_ += ch;
  }
  pty_source_.fd = m;
  pty_source_.events = POLLIN;
  AddPollSource(&pty_source_);
  return sl;
}

void WatchPoint::StartRelay(const std::string& note) {
  if (pty_master_ < 0 || relaying_) return;
  relaying_ = true;
  std::string start = "\x1b[0m\x1b[?25h\x1b[H\x1b[2J";
  if (!note.empty()) start += note + "\r\n";
  pty_screen_->Feed(start.data(), start.size());
  for (auto& c : conns_) {
    if (!c->dead && c->cells) {
      c->out += WatchEncodeFrame(kWatchShell, "1");
      if (!note.empty()) c->out += WatchEncodeFrame(kWatchShellOutput, note + "\r\n");
      Send(*c);
    }
    if (c->dead || !c->renderer) continue;
    c->out += start;
    Send(*c);
  }
}

void WatchPoint::PtyReady(void* ctx, short) {
  auto* self = static_cast<WatchPoint*>(ctx);
  char buf[4096];
  // A child that writes without end still lets the idle pass go on to the line.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = read(self->pty_master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EIO: nothing holds the child's side any more; it stays quiet until it goes.
      if (n == 0 || errno != EAGAIN) self->pty_source_.events = 0;
      return;
    }
    if (!self->relaying_) continue;
    self->pty_screen_->Feed(buf, size_t(n));
    for (auto& c : self->conns_) {
      if (c->dead || !c->Viewer()) continue;
      if (c->cells)
        c->out += WatchEncodeFrame(kWatchShellOutput, std::string(buf, size_t(n)));
      else
        c->out.append(buf, size_t(n));
      if (!self->DropIfBacklogged(*c)) self->Send(*c);
    }
  }
}

void WatchPoint::ClosePty() {
  if (pty_master_ < 0) return;
  RemovePollSource(&pty_source_);
  pty_source_.fd = -1;
  close(pty_master_);
  close(pty_slave_);
  pty_master_ = pty_slave_ = -1;
  pty_term_.clear();
  pty_screen_.reset();
  relaying_ = false;
}

void WatchPoint::EndRelay() {
  if (pty_master_ < 0) return;
  // What the child wrote last goes out before the screen comes back over it.
  PtyReady(this, 0);
  bool was = relaying_;
  ClosePty();
  if (!was) return;
  for (auto& c : conns_) {
    if (!c->dead && c->cells) {
      c->out += WatchEncodeFrame(kWatchShell, "0");
      c->shown_rows = 0;  // the whole screen again
      SendCells(*c);
    }
    if (c->dead || !c->renderer) continue;
    c->renderer->Start(screen_, c->cols, c->rows);
    c->renderer->TakeOutput(c->out);
    Send(*c);
  }
}

void WatchPoint::Bell() {
  for (auto& c : conns_) {
    if (!c->dead && c->cells) {
      c->out += WatchEncodeFrame(kWatchTone, "");
      Send(*c);
    }
    if (c->dead || !c->renderer || !c->bell) continue;
    c->out += '\a';
    Send(*c);
  }
}

void WatchPoint::SetStatus(const NodeStatus& s) {
  // The idle count is extrapolated from the moment it last changed.
  if (s.idle_seconds != status_.idle_seconds) status_at_ms_ = MonoMs();
  status_ = s;
}

size_t WatchPoint::Viewers() const {
  size_t n = 0;
  for (const auto& c : conns_) n += (!c->dead && c->Viewer()) ? 1 : 0;
  return n;
}

std::string WatchPoint::StatusLine() const {
  auto num = [](int v) { return v == NodeStatus::kUnknown ? std::string("-") : std::to_string(v); };
  int idle = status_.idle_seconds;
  if (idle != NodeStatus::kUnknown) idle += int((MonoMs() - status_at_ms_) / 1000);
  return "node=" + std::to_string(node_) + "\tpid=" + std::to_string(getpid()) +
         "\tviewers=" + std::to_string(Viewers()) + "\tcaller=" + StatusText(status_.caller) +
         "\tdoing=" + StatusText(status_.doing) + "\tleft=" + num(status_.minutes_left) +
         "\tidle=" + num(idle) + "\tsent=" + std::to_string(LineBytesSent()) + "\n";
}

}  // namespace machine

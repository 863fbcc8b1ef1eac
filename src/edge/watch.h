// The console's watch point: a Unix stream socket on which the local console is served to
// viewers (`pcehost watch`). Each viewer gets the whole screen, then every change drawn
// for its own terminal by a renderer of its own; its keys are decoded as the local
// terminal's are and typed on the local keyboard. A status query tells who is on the node.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/idle.h"
#include "edge/keys.h"
#include "edge/shell_screen.h"
#include "edge/terminal.h"
#include "machine/video.h"
#include "edge/watch_protocol.h"

namespace machine {

// What the program running on the machine says about itself, for `pcehost nodes`. The
// machine only carries these; their meaning is the program's.
struct NodeStatus {
  static constexpr int kUnknown = INT_MIN;
  std::string caller;  // code page 437
  std::string doing;
  int minutes_left = kUnknown;
  int idle_seconds = kUnknown;  // as of the report; it grows until the next one
  bool operator==(const NodeStatus&) const = default;
};

class WatchPoint {
 public:
  // A viewer's drawing waiting to be sent past this is a viewer that stopped reading: it
  // is dropped rather than let the door wait or hold more.
  static constexpr size_t kMaxBacklog = 256 * 1024;
  // Connections one node serves at once (viewers, status queries and those still greeting),
  // VANTOR_WATCH_CONNECTIONS, read when the point opens. Every viewer costs the door's one
  // thread a redraw of each change and up to kMaxBacklog of held drawing, so by default a
  // node's worst case stays at 4 MB and a few sysops' worth of redraws; a sysop needs one
  // or two, and a runaway script cannot starve the caller.
  static constexpr size_t kDefaultConnections = 16;
  // A connection that has sent neither a hello nor a query by then is closed, so silent
  // connections cannot hold every slot.
  static constexpr int64_t kGreetingMs = 5000;
  // Keys one viewer types are handed to the keyboard at most this many a pass, and only
  // while the keyboard holds fewer than this: a viewer that floods keys is read as fast
  // as the door takes them, and the caller's keys are taken between.
  static constexpr size_t kMaxKeysPerPass = 16;

  // Keys typed in a viewer go to sink, as the local terminal's go to the BIOS keyboard.
  using KeySink = void (*)(void* ctx, std::vector<KeyEvent>& keys);
  WatchPoint(TextScreen& screen, KeySink sink, void* ctx);
  ~WatchPoint();
  WatchPoint(const WatchPoint&) = delete;
  WatchPoint& operator=(const WatchPoint&) = delete;

  // Serves at path. With own_dir the socket's folder is made (0700) and must be this
  // user's; a stale socket there is replaced; a live one, a symbolic link or any other
  // file at the path is left alone and nothing is served (false, with the reason).
  bool Open(const std::string& path, bool own_dir, int node, std::string* error);
  bool Serving() const { return listen_fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Ends every viewer (each gets its terminal's restore bytes if it takes them at once),
  // removes the socket (and its own folder when empty).
  void Close();

  // Draws changes for every viewer and sends what each can take; settles escape times.
  void Service();
  // The speaker's tone started: a bell for each viewer that wants one.
  void Bell();
  void SetStatus(const NodeStatus& s);
  size_t Viewers() const;

  // A terminal for a child process while the console has none of its own: the slave of a
  // pty whose output goes to every viewer and which takes the viewers' keys, sized as the
  // first viewer's terminal. -1 when no viewer watches. Made on the first call; the
  // descriptor stays the watch point's.
  int ChildTerminal();
  // The terminal type that viewer named (its TERM), empty when none or no such terminal.
  const std::string& ChildTerminalType() const { return pty_term_; }
  // The child has the terminal now: the viewers' terminals are cleared for it, the note
  // first; until EndRelay the pty's output is what they are sent.
  void StartRelay(const std::string& note);
  // The child is done: the pty goes and every viewer gets the whole screen again.
  void EndRelay();
  bool Relaying() const { return relaying_; }

  // A one-line notice over the screen on every viewer's top line (why nothing happens
  // yet, as the local terminal shows it); an empty line removes it.
  void ShowNotice(const std::string& line);

  // Signal context: removes the socket file (async-signal-safe).
  static void EmergencyUnlink();

  // Notices for the sysop (a viewer attached or left, one refused); set by the console.
  using Notice = void (*)(const std::string& line);
  void SetNotice(Notice n) { notice_ = n; }

 private:
  struct Conn;
  void Accept();
  void OnConn(Conn& c, short revents);
  void Frames(Conn& c, std::vector<WatchFrame>& frames);
  void Send(Conn& c);
  void SetEvents(Conn& c);
  // Hands some of c's typed keys to the keyboard (at most kMaxKeysPerPass held there).
  void HandOnKeys(Conn& c);
  // A viewer of cells is sent the rows changed since it was last sent them, and the
  // status line when it changed.
  void SendCells(Conn& c);
  void Drop(Conn& c, const std::string& why);
  // The standing notice drawn over what c shows, cursor and colours left as they were.
  void AddNotice(Conn& c);
  // A viewer whose drawing waiting passes the bound is dropped (true).
  bool DropIfBacklogged(Conn& c);
  std::string StatusLine() const;
  static void ListenReady(void* ctx, short revents);
  static void PtyReady(void* ctx, short revents);
  void ClosePty();
  static void ConnReady(void* ctx, short revents);

  TextScreen& screen_;
  KeySink sink_;
  void* sink_ctx_;
  Notice notice_ = nullptr;
  int node_ = 0;
  std::string path_, dir_path_, name_;
  bool own_dir_ = false;
  int dir_fd_ = -1;
  int listen_fd_ = -1;
  ino_t ino_ = 0;
  PollSource listen_source_;
  std::vector<std::unique_ptr<Conn>> conns_;
  size_t max_connections_ = kDefaultConnections;
  int pty_master_ = -1, pty_slave_ = -1;
  std::string pty_term_;
  // What the child's terminal shows, for a viewer who joins while it runs.
  std::unique_ptr<ShellScreen> pty_screen_;
  PollSource pty_source_;
  bool relaying_ = false;
  std::string notice_line_;
  NodeStatus status_;
  int64_t status_at_ms_ = 0;
};

}  // namespace machine

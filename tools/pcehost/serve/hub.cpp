// The dashboard's hub: finds the nodes' watch points, keeps a viewer of cells on each and
// passes what they send on to every browser.
#include "hub.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../door_peer.h"
#include "../node_socket.h"
#include "edge/shell_screen.h"
#include "edge/watch_protocol.h"

namespace pcehost {

namespace {
constexpr int kScanMs = 500;  // a node that starts shows within this
constexpr size_t kCellsBytes = 50 * 80 * 2;

void PutU16(std::string& s, int v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}

// Bytes of a UTF-8 sequence starting at s[i], or 0 when none is there (a browser drops a
// WebSocket whose text is not UTF-8, so nothing else goes into a message).
size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char c = uint8_t(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

std::string Json(const std::string& s) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = uint8_t(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Length(s, i);
      if (n == 0) {
        r += "\\ufffd";
      } else {
        r.append(s, i, n);
        i += n - 1;
      }
    } else if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      r += b;
    } else {
      r += char(c);
    }
  }
  return r + "\"";
}

// A number field of the status line as JSON: null when the door does not know it.
std::string JsonNumber(const std::string& v) {
  if (v.empty() || v == "-") return "null";
  for (size_t i = 0; i < v.size(); ++i)
    if (!(std::isdigit(uint8_t(v[i])) || (i == 0 && v[i] == '-'))) return "null";
  return v;
}

// A count the door reported; what is not a number counts as nothing.
uint64_t Count(const std::string& v) { return std::strtoull(v.c_str(), nullptr, 10); }

std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  size_t at = 0;
  while (at <= line.size()) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) tab = line.size();
    std::string kv = line.substr(at, tab - at);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    at = tab + 1;
  }
  return f;
}

// Sends all of data on the non-blocking descriptor, waiting a little for room when the
// door is slow to read; false when it stays full or is gone.
bool SendWhole(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      off += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string Identity(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}
}  // namespace

struct Hub::Node {
  int id = 0;
  int node = 0;
  int fd = -1;
  std::string path, dir;
  // The frame being read.
  uint8_t head[3] = {};
  size_t head_len = 0;
  size_t want = 0;
  std::string payload;
  // What the door has sent.
  std::map<std::string, std::string> status;
  int rows = 25, cx = 0, cy = 0;
  bool cursor = true, shell = false, had_caller = false, was_paging = false;
  std::string notice;
  std::string cells = std::string(kCellsBytes, '\0');
  // While a shell has the door's terminal: its screen, for a browser that comes then.
  std::unique_ptr<machine::ShellScreen> shell_screen;
  bool dead = false;
};

Hub::Hub(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}

Hub::~Hub() { Stop(); }

void Hub::Start() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

void Hub::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  Wake();
  thread_.join();
  for (auto& [p, n] : nodes_)
    if (n->fd >= 0) close(n->fd);
  nodes_.clear();
  for (int& fd : wake_)
    if (fd >= 0) close(fd), fd = -1;
}

void Hub::Wake() {
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
}

int Hub::AddClient(Send send) {
  std::lock_guard<std::mutex> l(mu_);
  int id = next_client_++;
  send(ListJson(), true);
  for (auto& [p, n] : nodes_) {
    if (n->dead) continue;
    send(ScreenOf(*n), false);
    if (n->shell) {
      // A shell runs there: its screen as it stands, then its output as it comes.
      std::string m(1, char(machine::kWatchShell));
      PutU16(m, n->id);
      send(m + "1", false);
      if (n->shell_screen) {
        std::string out(1, char(machine::kWatchShellOutput));
        PutU16(out, n->id);
        send(out + n->shell_screen->Render(machine::kWatchCellsCols, machine::kWatchCellsRows),
             false);
      }
    }
    if (!n->notice.empty()) {
      std::string m(1, char(machine::kWatchNotice));
      PutU16(m, n->id);
      send(m + n->notice, false);
    }
  }
  clients_[id] = std::move(send);
  return id;
}

void Hub::RemoveClient(int client) {
  std::lock_guard<std::mutex> l(mu_);
  clients_.erase(client);
}

bool Hub::Keys(int id, const std::string& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto& [p, n] : nodes_) {
    if (n->id != id || n->dead) continue;
    if (!SendWhole(n->fd, machine::WatchEncodeKeys(bytes.data(), bytes.size()))) {
      // Half a frame would make the rest of the stream garbage to the door.
      shutdown(n->fd, SHUT_RDWR);
      return false;
    }
    keys_[n->node] += 1;
    return true;
  }
  return false;
}

std::string Hub::ScreenOf(const Node& n) const {
  std::string m(1, char(machine::kWatchScreen));
  PutU16(m, n.id);
  m += char(n.rows);
  m += char(n.cx);
  m += char(n.cy);
  m += char(n.cursor ? 1 : 0);
  for (int y = 0; y < n.rows; ++y) {
    m += char(y);
    m.append(n.cells, size_t(y) * 160, 160);
  }
  return m;
}

std::string Hub::NodeJson(const Node& n) const {
  auto get = [&](const char* k) {
    auto it = n.status.find(k);
    return it == n.status.end() ? std::string() : it->second;
  };
  // This dashboard's own viewer is not counted.
  std::string viewers = JsonNumber(get("viewers"));
  if (viewers != "null")
    viewers =
        std::to_string(std::max<long long>(0, std::strtoll(viewers.c_str(), nullptr, 10) - 1));
  return "{\"id\":" + std::to_string(n.id) + ",\"node\":" + std::to_string(n.node) +
         ",\"dir\":" + Json(n.dir) + ",\"pid\":" + JsonNumber(get("pid")) +
         ",\"caller\":" + Json(PrintableField(get("caller"))) +
         ",\"doing\":" + Json(PrintableField(get("doing"))) +
         ",\"left\":" + JsonNumber(get("left")) + ",\"idle\":" + JsonNumber(get("idle")) +
         ",\"viewers\":" + viewers + ",\"shell\":" + (n.shell ? "true" : "false") + "}";
}

std::string Hub::ListJson() const {
  std::string j = "{\"nodes\":[";
  bool first = true;
  for (const auto& [p, n] : nodes_) {
    if (n->dead || n->status.empty()) continue;
    j += first ? "" : ",";
    first = false;
    j += NodeJson(*n);
  }
  return j + "]}";
}

std::string Hub::NodesJson() {
  std::lock_guard<std::mutex> l(mu_);
  std::string j = ListJson();
  // The list alone: {"nodes":[...]} -> [...]
  return j.substr(9, j.size() - 10);
}

std::string Hub::Metrics() {
  std::lock_guard<std::mutex> l(mu_);
  std::string m;
  int busy = 0;
  std::map<int, bool> seen;
  for (auto& [p, n] : nodes_) {
    if (n->dead) continue;
    seen[n->node] = true;
    auto it = n->status.find("caller");
    busy += it != n->status.end() && !it->second.empty();
  }
  m += "# HELP vantor_nodes_running Doors running on the nodes served.\n";
  m += "# TYPE vantor_nodes_running gauge\n";
  m += "vantor_nodes_running " + std::to_string(seen.size()) + "\n";
  m += "# HELP vantor_nodes_busy Doors with a caller on them.\n# TYPE vantor_nodes_busy gauge\n";
  m += "vantor_nodes_busy " + std::to_string(busy) + "\n";
  auto counter = [&](const char* name, const char* help, const std::map<int, uint64_t>& by) {
    m += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
    for (auto& [node, v] : by)
      m +=
          std::string(name) + "{node=\"" + std::to_string(node) + "\"} " + std::to_string(v) + "\n";
  };
  counter("vantor_calls_total", "Calls seen on the node since the dashboard started.", calls_);
  counter("vantor_pages_total", "Pages of the sysop from the node.", pages_);
  counter("vantor_sysop_keys_total", "Key messages typed on the node from the dashboard.", keys_);
  // The door's own count: its running total, kept at its last value once it ends.
  for (auto& [p, n] : nodes_) {
    auto it = n->status.find("sent");
    if (it != n->status.end() && !it->second.empty())
      sent_[n->node] = Count(it->second) + sent_done_[n->node];
  }
  counter("vantor_caller_bytes_total",
          "Bytes the node's doors sent their callers, as of each door's last report.", sent_);
  return m;
}

void Hub::Broadcast(const std::string& msg, bool text) {
  for (auto& [id, send] : clients_) send(msg, text);
}

void Hub::Run() {
  auto next_scan = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stop_) return;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= next_scan) {
      Scan();
      next_scan = now + std::chrono::milliseconds(kScanMs);
    }
    std::vector<pollfd> p;
    std::vector<Node*> who;
    p.push_back({wake_[0], POLLIN, 0});
    who.push_back(nullptr);
    {
      std::lock_guard<std::mutex> l(mu_);
      for (auto& [path, n] : nodes_) {
        if (n->dead) continue;
        p.push_back({n->fd, POLLIN, 0});
        who.push_back(n.get());
      }
    }
    int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       next_scan - std::chrono::steady_clock::now())
                       .count());
    if (poll(p.data(), p.size(), std::max(wait, 0)) < 0 && errno != EINTR) return;
    if (p[0].revents) {
      char b[64];
      while (read(wake_[0], b, sizeof b) > 0) {
      }
    }
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i].revents) OnNode(*who[i]);
    std::lock_guard<std::mutex> l(mu_);
    bool gone = false;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->second->dead) {
        if (it->second->fd >= 0) close(it->second->fd);
        it = nodes_.erase(it);
        gone = true;
      } else {
        ++it;
      }
    }
    if (gone) Broadcast(ListJson(), true);
  }
}

void Hub::Scan() {
  for (const std::string& dir : dirs_) {
    // A host directory keeps its doors' sockets in .vantor; a VANTOR_WATCH=DIR/ folder
    // holds them itself.
    for (const std::string& folder : {dir + "/.vantor", dir}) {
      DIR* d = opendir(folder.c_str());
      if (!d) continue;
      std::vector<std::pair<std::string, int>> found;
      while (dirent* e = readdir(d)) {
        int n = -1, len = 0;
        if (std::sscanf(e->d_name, "node%d.sock%n", &n, &len) == 1 && e->d_name[len] == 0 &&
            n >= 0 && n <= 65535)
          found.push_back({folder + "/" + e->d_name, n});
      }
      closedir(d);
      for (auto& [path, n] : found) {
        {
          std::lock_guard<std::mutex> l(mu_);
          if (nodes_.count(path)) continue;
          auto r = refused_.find(path);
          if (r != refused_.end() && r->second == Identity(path)) continue;
        }
        Connect(path, n, dir);
      }
    }
  }
}

void Hub::Connect(const std::string& path, int node, const std::string& dir) {
  std::string error;
  bool refused = false, busy = false;
  // Another user's socket is left alone without a connection, which its door would note
  // in its log at every scan.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    std::lock_guard<std::mutex> l(mu_);
    refused_[path] = Identity(path);
    std::fprintf(stderr, "pcehost serve: %s: another user's door; not shown\n", path.c_str());
    return;
  }
  int fd = ConnectToNode(path, error, &refused, false, &busy);
  if (fd < 0) {
    // A door that said no is asked again only when its socket is new (one with all its
    // connections taken, at the next scan); a stale socket costs one failed connect a scan.
    if (refused && !busy) {
      std::lock_guard<std::mutex> l(mu_);
      refused_[path] = Identity(path);
      std::fprintf(stderr, "pcehost serve: %s\n", error.c_str());
    }
    return;
  }
  if (!SendAll(fd, machine::WatchEncodeHello(80, 25, 0x7F, machine::kWatchFlagCells, ""))) {
    close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto n = std::make_unique<Node>();
  n->fd = fd;
  n->node = node;
  n->path = path;
  n->dir = dir;
  std::lock_guard<std::mutex> l(mu_);
  n->id = next_id_++;
  refused_.erase(path);
  nodes_[path] = std::move(n);
}

void Hub::OnNode(Node& n) {
  char buf[16384];
  for (;;) {
    ssize_t got = read(n.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      std::lock_guard<std::mutex> l(mu_);
      Gone(n);
      return;
    }
    for (ssize_t i = 0; i < got;) {
      if (n.head_len < 3) {
        n.head[n.head_len++] = uint8_t(buf[i++]);
        if (n.head_len < 3) continue;
        n.want = size_t(n.head[1]) | size_t(n.head[2]) << 8;
        n.payload.clear();
      } else {
        size_t take = std::min(size_t(got - i), n.want - n.payload.size());
        n.payload.append(buf + i, take);
        i += ssize_t(take);
      }
      if (n.head_len == 3 && n.payload.size() == n.want) {
        n.head_len = 0;
        std::lock_guard<std::mutex> l(mu_);
        Frame(n, n.head[0], n.payload);
        if (n.dead) return;
      }
    }
  }
}

void Hub::Gone(Node& n) {
  if (n.dead) return;
  n.dead = true;
  auto it = n.status.find("sent");
  if (it != n.status.end() && !it->second.empty()) {
    sent_done_[n.node] += Count(it->second);
    sent_[n.node] = sent_done_[n.node];
  }
  std::string m(1, 'X');
  PutU16(m, n.id);
  Broadcast(m, false);
}

void Hub::Frame(Node& n, uint8_t type, const std::string& p) {
  std::string m(1, char(type));
  PutU16(m, n.id);
  switch (type) {
    case machine::kWatchScreen: {
      if (p.size() < 4) return Gone(n);
      int rows = uint8_t(p[0]);
      if (rows < 1 || rows > 50) return Gone(n);
      n.rows = rows;
      n.cx = uint8_t(p[1]);
      n.cy = uint8_t(p[2]);
      n.cursor = p[3] != 0;
      for (size_t at = 4; at + 161 <= p.size(); at += 161) {
        int y = uint8_t(p[at]);
        if (y >= rows) return Gone(n);
        n.cells.replace(size_t(y) * 160, 160, p, at + 1, 160);
      }
      Broadcast(m + p, false);
      break;
    }
    case machine::kWatchStatus: {
      bool first = n.status.empty();
      n.status = Fields(p);
      bool caller = !n.status["caller"].empty();
      if (caller && !n.had_caller) calls_[n.node] += 1;
      n.had_caller = caller;
      bool paging = n.status["doing"] == "paging";
      if (paging && !n.was_paging) pages_[n.node] += 1;
      n.was_paging = paging;
      pages_[n.node] += 0;  // every node has its lines, zero or not
      keys_[n.node] += 0;
      calls_[n.node] += 0;
      // The first status puts the node in the list; later ones change its line only.
      Broadcast(first ? ListJson() : "{\"node\":" + NodeJson(n) + "}", true);
      break;
    }
    case machine::kWatchTone: Broadcast(m, false); break;
    case machine::kWatchNotice:
      n.notice = p;
      Broadcast(m + p, false);
      break;
    case machine::kWatchShell:
      n.shell = p == "1";
      n.shell_screen.reset();
      if (n.shell)
        n.shell_screen =
            std::make_unique<machine::ShellScreen>(machine::kWatchCellsCols, machine::kWatchCellsRows);
      Broadcast(m + p, false);
      if (!n.status.empty()) Broadcast("{\"node\":" + NodeJson(n) + "}", true);
      break;
    case machine::kWatchShellOutput:
      if (n.shell_screen) n.shell_screen->Feed(p.data(), p.size());
      Broadcast(m + p, false);
      break;
    default: break;  // a newer door's frame: not ours to show
  }
}

}  // namespace pcehost

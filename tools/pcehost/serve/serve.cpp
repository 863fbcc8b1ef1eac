// pcehost serve [DIR...] [--listen ADDR:PORT|PATH]: every node of the host directories in
// a browser, behind a token: the screens live, the keys of the sysop's keyboard, the
// calls' recordings, and the node list and counters for machines.
#include <civetweb.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../verbs.h"
#include "assets.h"
#include "hub.h"
#include "edge/terminal_cp437.h"
#include "recordings.h"
#include "relay.h"

namespace pcehost {
namespace {

constexpr char kDefaultListen[] = "127.0.0.1:8023";
constexpr char kCookie[] = "vantor_token";
// A browser that takes its screens slower than the nodes draw them is closed once this
// much waits; it reconnects and starts from whole screens.
constexpr size_t kMaxQueued = 8 * 1024 * 1024;

void Help(FILE* out) {
  std::fprintf(
      out,
      "usage: pcehost serve [DIR...] [--listen ADDR:PORT|PATH] [--records DIR]\n\n"
      "Serves every node of the host directories DIR (default: the current directory) to a\n"
      "browser: each running door's screen, live, and on a click the door full size with\n"
      "this browser's keys as its local keyboard; recent recordings of calls (VANTOR_RECORD)\n"
      "replayed; GET /api/nodes (JSON) and GET /metrics (Prometheus text). A DIR may also be\n"
      "a folder of a VANTOR_WATCH=DIR/ layout.\n\n"
      "  --listen ADDR:PORT   where to listen (default %s; port 0 picks a free one)\n"
      "  --listen PATH        a Unix socket (mode 0660) for a reverse proxy in front\n"
      "  --records DIR        where the doors' recordings are (default: VANTOR_RECORD)\n\n"
      "A random token is made at each start, written to DIR/.vantor/serve.token (mode\n"
      "0600) and printed once as the URL to open; every request needs it (the page keeps\n"
      "it in a cookie). Off loopback, put TLS in front with a reverse proxy. Only doors\n"
      "this user may watch are shown. Exit status: 0 after SIGINT or SIGTERM, 1 when it\n"
      "cannot serve, 2 for a usage error.\n",
      kDefaultListen);
}

volatile sig_atomic_t g_quit = 0;
void OnQuit(int s) { g_quit = s; }

struct Server {
  Hub* hub = nullptr;
  Recordings* records = nullptr;
  std::string token;
};
Server g_server;

bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= uint8_t(a[i] ^ b[i]);
  return d == 0;
}

std::string Header(const mg_connection* c, const char* name) {
  const char* v = mg_get_header(c, name);
  return v ? v : "";
}

std::string CookieToken(const mg_connection* c) {
  std::string cookies = Header(c, "Cookie");
  char buf[256];
  if (cookies.empty() || mg_get_cookie(cookies.c_str(), kCookie, buf, sizeof buf) <= 0) return "";
  return buf;
}

std::string QueryValue(const mg_request_info* ri, const char* name) {
  if (!ri->query_string) return "";
  char buf[512];
  int n = mg_get_var(ri->query_string, std::strlen(ri->query_string), name, buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : "";
}

void Reply(mg_connection* c, int status, const char* reason, const std::string& type,
           const std::string& body, const std::string& extra = "") {
  mg_printf(c,
            "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\n%s%s"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: default-src 'self'; connect-src 'self'; "
            "frame-ancestors 'none'\r\n\r\n",
            status, reason, body.size(),
            type.empty() ? "" : ("Content-Type: " + type + "\r\n").c_str(), extra.c_str());
  const mg_request_info* ri = mg_get_request_info(c);
  if (std::strcmp(ri->request_method, "HEAD") != 0 && !body.empty())
    mg_write(c, body.data(), body.size());
}

// Nothing but the status, for a request without the token.
int Refuse(mg_connection* c, int status, const char* reason) {
  mg_printf(c, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status, reason);
  return status;
}

bool OriginMatches(const mg_connection* c) {
  std::string origin = Header(c, "Origin"), host = Header(c, "Host");
  if (origin.empty() || host.empty()) return false;
  auto lower = [](std::string s) {
    for (char& ch : s) ch = char(std::tolower(uint8_t(ch)));
    return s;
  };
  origin = lower(origin);
  host = lower(host);
  return origin == "http://" + host || origin == "https://" + host;
}

// The characters the door's screen shows for each byte, as the sysop's terminal shows them.
std::string GlyphsJson() {
  std::string j = "[";
  for (int b = 0; b < 256; ++b) {
    std::string g;
    machine::AppendCp437(g, uint8_t(b));
    j += b ? ",\"" : "\"";
    j += (g == "\"" || g == "\\") ? "\\" + g : g;
    j += "\"";
  }
  return j + "]";
}

// Every request passes here first, the WebSocket's upgrade among them.
int BeginRequest(mg_connection* c) {
  const mg_request_info* ri = mg_get_request_info(c);
  std::string uri = ri->local_uri ? ri->local_uri : "";
  std::string method = ri->request_method ? ri->request_method : "";
  bool get = method == "GET" || method == "HEAD";
  std::string bearer = Header(c, "Authorization");
  bearer = bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : "";
  bool ok = SameToken(CookieToken(c), g_server.token) || SameToken(bearer, g_server.token);
  if (!ok && get && uri == "/" && SameToken(QueryValue(ri, "token"), g_server.token)) {
    // The first visit: the token goes into the cookie and out of the address bar. Behind
    // a proxy that speaks TLS to the browser the cookie is for TLS only.
    std::string proto = Header(c, "X-Forwarded-Proto");
    Reply(c, 303, "See Other", "", "",
          "Location: /\r\nSet-Cookie: " + std::string(kCookie) + "=" + g_server.token +
              "; Path=/; HttpOnly; SameSite=Strict" + (proto == "https" ? "; Secure" : "") +
              "\r\n");
    return 303;
  }
  if (!ok) return Refuse(c, 401, "Unauthorized");
  std::string upgrade = Header(c, "Upgrade");
  for (char& ch : upgrade) ch = char(std::tolower(uint8_t(ch)));
  if (uri == "/ws") {
    // A page of another site may open a WebSocket here with the sysop's cookie: only
    // this server's own page may.
    if (upgrade != "websocket" || !OriginMatches(c)) return Refuse(c, 403, "Forbidden");
    return 0;  // on to the WebSocket handler
  }
  if (!get) return Refuse(c, 405, "Method Not Allowed");
  if (const Asset* a = FindAsset(uri)) {
    Reply(c, 200, "OK", a->type, std::string(reinterpret_cast<const char*>(a->data), a->size));
  } else if (uri == "/cp437.json") {
    Reply(c, 200, "OK", "application/json", GlyphsJson());
  } else if (uri == "/api/nodes") {
    Reply(c, 200, "OK", "application/json", g_server.hub->NodesJson() + "\n");
  } else if (uri == "/metrics") {
    Reply(c, 200, "OK", "text/plain; version=0.0.4", g_server.hub->Metrics());
  } else if (uri == "/api/recordings") {
    Reply(c, 200, "OK", "application/json", g_server.records->ListJson() + "\n");
  } else if (uri == "/api/replay") {
    std::string body;
    if (g_server.records->Read(QueryValue(ri, "name"), body))
      Reply(c, 200, "OK", "application/x-asciicast", body);
    else
      Reply(c, 404, "Not Found", "text/plain", "no such recording\n");
  } else {
    Reply(c, 404, "Not Found", "text/plain", "not found\n");
  }
  return 200;
}

// One browser's WebSocket: the hub queues, a thread of its own writes, so a slow browser
// never holds the hub.
struct Client {
  mg_connection* conn = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, bool>> queue;
  size_t queued = 0;
  bool closing = false, overflow = false;
  int hub_id = 0;
  std::thread writer;

  void Push(const std::string& m, bool text) {
    std::lock_guard<std::mutex> l(mu);
    if (closing || overflow) return;
    if (queued + m.size() > kMaxQueued) {
      overflow = true;
    } else {
      queue.emplace_back(m, text);
      queued += m.size();
    }
    cv.notify_one();
  }
  void Write() {
    for (;;) {
      std::pair<std::string, bool> m;
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return closing || overflow || !queue.empty(); });
        if (closing) return;
        if (queue.empty() && overflow) {
          mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
          return;
        }
        m = std::move(queue.front());
        queue.pop_front();
        queued -= m.first.size();
      }
      int op = m.second ? MG_WEBSOCKET_OPCODE_TEXT : MG_WEBSOCKET_OPCODE_BINARY;
      if (mg_websocket_write(conn, op, m.first.data(), m.first.size()) <= 0) return;
    }
  }
};

void WsReady(mg_connection* c, void*) {
  auto* cl = new Client;
  cl->conn = c;
  mg_set_user_connection_data(c, cl);
  cl->writer = std::thread([cl] { cl->Write(); });
  cl->hub_id =
      g_server.hub->AddClient([cl](const std::string& m, bool text) { cl->Push(m, text); });
}

// From the page: 'K', node id u16 little-endian, the keys as a terminal types them.
int WsData(mg_connection* c, int bits, char* data, size_t len, void*) {
  int op = bits & 0x0F;
  if (op == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (op == MG_WEBSOCKET_OPCODE_BINARY && len >= 3 && data[0] == 'K') {
    int id = uint8_t(data[1]) | uint8_t(data[2]) << 8;
    g_server.hub->Keys(id, std::string(data + 3, len - 3));
  }
  (void)c;
  return 1;
}

void WsClose(const mg_connection* c, void*) {
  auto* cl = static_cast<Client*>(mg_get_user_connection_data(c));
  if (!cl) return;
  g_server.hub->RemoveClient(cl->hub_id);
  {
    std::lock_guard<std::mutex> l(cl->mu);
    cl->closing = true;
  }
  cl->cv.notify_one();
  cl->writer.join();
  delete cl;
}

std::string g_start_error;
int LogMessage(const mg_connection*, const char* message) {
  if (g_start_error.empty()) g_start_error = message;
  return 1;
}

bool MakeToken(std::string& token) {
  unsigned char raw[24];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : raw) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return true;
}

// DIR/.vantor/serve.token, mode 0600, in a folder of this user's (made 0700 as the doors
// make it). False with the reason.
bool WriteToken(const std::string& dir, const std::string& token, std::string& path,
                std::string& error) {
  std::string folder = dir + "/.vantor";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    error = folder + ": not a folder of this user's";
    return false;
  }
  path = folder + "/serve.token";
  std::string tmp = path + "." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = tmp + ": " + std::strerror(errno);
    return false;
  }
  std::string line = token + "\n";
  bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool Loopback(const std::string& addr) {
  return addr.rfind("127.", 0) == 0 || addr.rfind("localhost:", 0) == 0;
}

int Run(const std::vector<std::string>& args) {
  std::vector<std::string> dirs;
  std::string listen = kDefaultListen;
  std::string records;
  if (const char* r = std::getenv("VANTOR_RECORD")) records = r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    } else if (a == "--listen" && i + 1 < args.size()) {
      listen = args[++i];
    } else if (a == "--records" && i + 1 < args.size()) {
      records = args[++i];
    } else if (!a.empty() && a[0] != '-') {
      dirs.push_back(a);
    } else {
      Help(stderr);
      return kExitUsage;
    }
  }
  if (dirs.empty()) dirs.push_back(".");
  for (const std::string& d : dirs) {
    struct stat st {};
    if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "pcehost serve: %s: no such directory\n", d.c_str());
      return kExitFailure;
    }
  }
  // A path is a Unix socket for a reverse proxy; the server itself then takes a private
  // loopback port.
  std::string unix_path;
  if (listen.find('/') != std::string::npos) {
    unix_path = listen;
    listen = "127.0.0.1:0";
  }
  size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size() ||
      listen.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    std::fprintf(stderr, "pcehost serve: --listen takes ADDR:PORT (such as %s), not '%s'\n",
                 kDefaultListen, listen.c_str());
    return kExitUsage;
  }
  std::string host = listen.substr(0, colon);

  std::string token, token_path, error;
  if (!MakeToken(token)) {
    std::fprintf(stderr, "pcehost serve: no random numbers for the token: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  if (!WriteToken(dirs[0], token, token_path, error)) {
    std::fprintf(stderr, "pcehost serve: cannot keep the token: %s\n", error.c_str());
    return kExitFailure;
  }

  Hub hub(dirs);
  Recordings recs(records);
  g_server.hub = &hub;
  g_server.records = &recs;
  g_server.token = token;

  // Signals are taken by this thread alone: the server's and the hub's threads are made
  // with them blocked, and this one waits for them.
  sigset_t quit_signals, old_mask;
  sigemptyset(&quit_signals);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&quit_signals, s);
  pthread_sigmask(SIG_BLOCK, &quit_signals, &old_mask);
  struct sigaction sa {};
  sa.sa_handler = OnQuit;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  mg_init_library(0);
  mg_callbacks cb{};
  cb.begin_request = BeginRequest;
  cb.log_message = LogMessage;
  const char* options[] = {"listening_ports", listen.c_str(), "num_threads", "32",
                           "enable_directory_listing", "no", "enable_websocket_ping_pong", "yes",
                           "websocket_timeout_ms", "30000", "request_timeout_ms", "30000",
                           // A screen frame goes out in two writes: Nagle would hold the second
                           // for the browser's delayed acknowledgement.
                           "tcp_nodelay", "1", nullptr};
  mg_context* ctx = mg_start(&cb, nullptr, options);
  if (!ctx) {
    std::fprintf(stderr, "pcehost serve: cannot listen on %s%s%s\n", listen.c_str(),
                 g_start_error.empty() ? "" : ": ", g_start_error.c_str());
    unlink(token_path.c_str());
    mg_exit_library();
    return kExitFailure;
  }
  mg_set_websocket_handler(ctx, "/ws", nullptr, WsReady, WsData, WsClose, nullptr);
  hub.Start();

  int port = std::atoi(listen.c_str() + colon + 1);
  mg_server_port ports[4];
  int nports = mg_get_server_ports(ctx, 4, ports);
  if (nports > 0) port = ports[0].port;
  UnixRelay relay;
  if (!unix_path.empty() && !relay.Start(unix_path, port, error)) {
    std::fprintf(stderr, "pcehost serve: cannot listen on %s\n", error.c_str());
    hub.Stop();
    mg_stop(ctx);
    mg_exit_library();
    unlink(token_path.c_str());
    return kExitFailure;
  }
  if (!unix_path.empty())
    std::printf("serving on %s: through the proxy in front, open /?token=%s\n", unix_path.c_str(),
                token.c_str());
  else if (!Loopback(host))
    std::fprintf(stderr,
                 "pcehost serve: listening on %s, beyond this machine: the token and the keys "
                 "travel in the clear unless a reverse proxy in front adds TLS\n",
                 listen.c_str());
  if (unix_path.empty())
    std::printf("open http://%s:%d/?token=%s\n", host == "0.0.0.0" ? "127.0.0.1" : host.c_str(),
                port, token.c_str());
  std::fflush(stdout);

  while (!g_quit) sigsuspend(&old_mask);

  relay.Stop();
  hub.Stop();
  mg_stop(ctx);
  mg_exit_library();
  unlink(token_path.c_str());
  return kExitOk;
}

const VerbRegistrar kRegistrar({"serve", "serve every node to a browser: screens, keys, recordings",
                                Run});

}  // namespace
}  // namespace pcehost

// The node's file beside the host records, for viewers on other machines.
#include "edge/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "edge/terminal_cp437.h"
#include "machine/clock.h"
#include "machine/dos/paths.h"
#include "machine/idle.h"

namespace machine {

namespace {

struct NodeFileState {
  bool open = false;
  bool pending = false;  // asked for, made at the first rest
  int node = 0;
  std::string dir, path;  // .vantor, and the file in it
  NodeStatus status;
  int64_t written_ms = 0;
};
NodeFileState g_nf;

// A JSON string of code page 437 text: UTF-8, controls blanked.
std::string JsonString(const std::string& s) {
  std::string r = "\"";
  for (char ch : s) {
    uint8_t c = uint8_t(ch);
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 32 || c == 127) {
      r += ' ';
    } else {
      AppendCp437(r, c);
    }
  }
  return r + "\"";
}

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The whole text goes to a file of its own, renamed over the node file, so a reader on
// any machine sees the old text or the new, never part of one.
void Write(const std::string& text) {
  std::string tmp = g_nf.dir + "/.node" + std::to_string(g_nf.node) + ".json." +
                    std::to_string(getpid());
  g_nf.written_ms = MonoMs();  // a failed write is tried again with the lease's renewal
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), g_nf.path.c_str()) != 0) {
    unlink(tmp.c_str());
    return;
  }
}

// The lease is renewed a third of the way before it runs out, whatever the door is
// doing (a long shell, a slow caller), from the machine's idle wait.
void Renew(void*) {
  if (!g_nf.open) return;
  constexpr int64_t kRenewMs = kNodeFileLeaseSeconds * 1000 * 2 / 3;
  if (MonoMs() - g_nf.written_ms >= kRenewMs) Write(NodeFileText(g_nf.node, g_nf.status));
  MachineWakeBy(g_nf.written_ms + kRenewMs);  // the wait ends for the renewal
}

}  // namespace

std::string NodeFileText(int node, const NodeStatus& s) {
  std::string left =
      s.minutes_left == NodeStatus::kUnknown ? "null" : std::to_string(s.minutes_left);
  return "{\"node\": " + std::to_string(node) + ", \"machine\": " + JsonString(MachineName()) +
         ", \"pid\": " + std::to_string(getpid()) + ", \"caller\": " + JsonString(s.caller) +
         ", \"doing\": " + JsonString(s.doing) + ", \"left\": " + left +
         ", \"lease\": " + std::to_string(kNodeFileLeaseSeconds) + "}\n";
}

namespace {
// Made at the machine's first rest, with the status reported by then: the folder and the
// file's writes are no part of what the caller's first byte waits for.
void OpenNow() {
  if (!g_nf.pending) return;
  g_nf.pending = false;
  if (mkdir(g_nf.dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  // A link in the folder's place is not written through.
  if (lstat(g_nf.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return;
  g_nf.open = true;
  AddServiceHook(Renew, nullptr);
  Write(NodeFileText(g_nf.node, g_nf.status));
}
}  // namespace

void NodeFileOpen(const std::string& dos_dir, int node) {
  NodeFileClose();
  DosPath where;
  if (DosResolvePath(dos_dir.empty() ? "." : dos_dir, where) != 0 || !where.backend->OnLinux()) return;
  std::string base = where.linux_path;
  if (base.empty() || base.back() != '/') base += '/';
  g_nf.dir = base + ".vantor";
  g_nf.node = node;
  g_nf.path = g_nf.dir + "/node" + std::to_string(node) + ".json";
  g_nf.pending = true;
  DeferUntilRest(OpenNow);
}

void NodeFileUpdate(const NodeStatus& s) {
  // The idle seconds change by the second and are not in the file. Compared and kept in
  // place: the key wait reports every second, and a copy of a long name would go to the
  // heap each time (an assignment keeps the strings' room).
  NodeStatus& kept = g_nf.status;
  kept.idle_seconds = s.idle_seconds;
  bool same = kept == s;
  if (!same) kept = s;
  kept.idle_seconds = NodeStatus::kUnknown;
  if (same && g_nf.open) return;
  if (g_nf.open) Write(NodeFileText(g_nf.node, kept));
}

void NodeFileClose() {
  g_nf.pending = false;
  if (!g_nf.open) return;
  RemoveServiceHook(Renew, nullptr);
  unlink(g_nf.path.c_str());
  g_nf.open = false;
}

}  // namespace machine

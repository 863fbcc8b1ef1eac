// Inherited descriptors and the peers of lines.
#include "edge/descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace machine {

namespace {
// A host passes a handful of descriptors; numbers beyond this are never a DOOR32.SYS
// handle worth trusting.
constexpr int kHighestNoted = 1023;
std::vector<uint8_t> g_kinds;  // by descriptor: Inherited, as noted at start
bool g_noted = false;

Inherited KindOf(int fd) {
  struct stat st;
  if (fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) return Inherited::kNotPassed;
  if (S_ISSOCK(st.st_mode)) return Inherited::kSocket;
  if (isatty(fd)) return Inherited::kTty;
  return Inherited::kOther;
}
}  // namespace

void NoteInheritedDescriptors() {
  if (g_noted) return;
  g_noted = true;
  g_kinds.assign(kHighestNoted + 1, uint8_t(Inherited::kNotPassed));
  // One poll of every number tells the open ones (a closed one answers POLLNVAL): a
  // single call at start instead of one for each number, and no /proc needed.
  // Numbers from the descriptor limit on cannot be open, and poll refuses more than it.
  int count = kHighestNoted + 1;
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < rlim_t(count)) count = int(lim.rlim_cur);
  std::vector<pollfd> all(static_cast<size_t>(count));
  for (int fd = 0; fd < count; ++fd) all[size_t(fd)] = pollfd{fd, 0, 0};
  if (poll(all.data(), all.size(), 0) >= 0) {
    for (const pollfd& p : all)
      if (!(p.revents & POLLNVAL)) g_kinds[size_t(p.fd)] = uint8_t(KindOf(p.fd));
    return;
  }
  for (int fd = 0; fd <= kHighestNoted; ++fd) g_kinds[size_t(fd)] = uint8_t(KindOf(fd));
}

Inherited InheritedDescriptor(int fd) {
  if (fd < 0 || fd > kHighestNoted || !g_noted) return Inherited::kNotPassed;
  Inherited then = Inherited(g_kinds[size_t(fd)]);
  // Closed since, or closed and its number given to something else: not the host's any more.
  if (then == Inherited::kNotPassed || KindOf(fd) != then) return Inherited::kNotPassed;
  return then;
}

std::string DescriptorPeer(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return std::string();
  if (S_ISSOCK(st.st_mode)) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "a socket";
    char host[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
      return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
      return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return "a local socket";
  }
  if (isatty(fd)) {
    char path[256];
    if (ttyname_r(fd, path, sizeof path) == 0) return path;
    return "a terminal";
  }
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  return "a file";
}

}  // namespace machine

// pcehost nodes [DIR]: the running doors of a host directory, one line a node.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "door_peer.h"
#include "edge/watch_protocol.h"
#include "node_files.h"
#include "node_socket.h"
#include "verbs.h"

namespace pcehost {
namespace {

// Builds the node listing from two sources: the doors that answer on their sockets, then the node
// files, which cover other machines. Each reply or file becomes a map from field name to text, and
// an absent field reads as empty and is printed as a placeholder or blank. The sockets have to be
// asked first, because a node file is dropped when its process id and machine match a door that
// already answered. Files past their lease are only counted, for a closing line.
void Help(FILE* out) {
  std::fprintf(out,
               "usage: pcehost nodes [DIR] [--any-user]\n\n"
               "Lists the doors running on the nodes of host directory DIR (default: the\n"
               "current directory), asked through their sockets in DIR/.vantor, or in DIR\n"
               "itself for a folder of sockets (VANTOR_WATCH=DIR/): node, process\n"
               "id, the caller's name, what the door is doing (awaiting call, at the prompt,\n"
               "paging, chat, shell), minutes left, seconds since the last key, and whether a\n"
               "viewer ('pcehost watch') is attached. A door whose socket takes no connection\n"
               "is not running and is left out; one with every connection taken is listed as\n"
               "busy. A socket served by another user is not asked (a line on standard error\n"
               "says so) unless --any-user is given.\n\n"
               "Doors on other machines sharing the host directory are listed from the node\n"
               "files they keep in DIR/.vantor (node<N>.json), with the machine's name; a\n"
               "file its door has not renewed within its lease is a door that ended without\n"
               "removing it, and is left out. What a door answers or writes is shown without\n"
               "its control characters and escape sequences.\n");
}

// The node's status line as fields (printable), or empty when it did not answer.
std::map<std::string, std::string> Query(const std::string& path, int node, bool any_user) {
  std::map<std::string, std::string> f;
  std::string err;
  bool refused = false, busy = false;
  int fd = ConnectToNode(path, err, &refused, any_user, &busy);
  if (fd < 0) {
    // A busy door also counts as refusing, so this is tested first. It gave no status line, hence
    // a row with just the node and "busy"; other failures return an empty map, which leaves the
    // node out.
    if (busy) {
      f = {{"node", std::to_string(node)}, {"doing", "busy"}};
    } else if (!refused && err.find("not trusted") != std::string::npos) {
      std::fprintf(stderr, "pcehost nodes: %s\n", err.c_str());
    }
    return f;
  }
  std::string line;
  if (SendAll(fd, machine::WatchEncodeQuery())) {
    char buf[1024];
    // The reply may arrive in pieces, so reading goes on until a newline, a 3 second silence, the
    // end of the stream or about 8 KB.
    while (line.size() < 8192 && line.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
  }
  close(fd);
  size_t end = line.find('\n');
  // Without a newline the status line is incomplete, and half a line is dropped rather than shown
  // with cut-off fields.
  if (end == std::string::npos) return f;
  line.resize(end);
  size_t at = 0;
  // Splits at tabs, then at the first '=', so a value may itself contain one. "node=1\tdoing=chat"
  // is 17 long: the first tab is at 6, the second piece runs from 7 to 17, and at becomes 18,
  // which ends the loop. A piece without '=' is skipped; a repeated name keeps its last value.
  while (at <= line.size()) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) tab = line.size();
    std::string kv = line.substr(at, tab - at);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) f[PrintableField(kv.substr(0, eq))] = PrintableField(kv.substr(eq + 1));
    at = tab + 1;
  }
  return f;
}

// Pads s to w columns counting UTF-8 characters, so names in code page 437 line up.
std::string Pad(const std::string& s, size_t w) {
  size_t cols = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and take no column: "é" is two bytes but adds
  // one. The width in a printf format counts bytes and would pad such names too little.
  for (unsigned char c : s) cols += (c & 0xC0) != 0x80;
  // The comparison also keeps w - cols from wrapping below zero; a longer name is left whole and
  // pushes its row to the right.
  return cols >= w ? s : s + std::string(w - cols, ' ');
}

// The maps are taken by non-const reference because operator[] adds an empty entry for a field the
// file lacks.
void PrintOthers(std::vector<std::map<std::string, std::string>>& others, int stale) {
  if (!others.empty()) {
    std::printf("on other machines:\n%-4s  %-8s  %-30s  %-13s  %4s  %s\n", "NODE", "PID",
                "CALLER", "DOING", "LEFT", "MACHINE");
    for (auto& f : others) {
      std::string caller = f["caller"].empty() ? "(local)" : f["caller"];
      std::string left = f["left"].empty() ? "-" : f["left"];
      std::printf("%-4s  %-8s  %s  %-13s  %4s  %s\n", f["node"].c_str(), f["pid"].c_str(),
                  Pad(caller, 30).c_str(), f["doing"].c_str(), left.c_str(),
                  f["machine"].c_str());
    }
  }
  if (stale)
    std::printf("%d node file%s past its lease left out (a door that ended without removing it)\n",
                stale, stale == 1 ? "" : "s");
}

int Run(const std::vector<std::string>& args) {
  std::string dir;
  bool any_user = false;
  for (const std::string& a : args) {
    if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    } else if (a == "--any-user") {
      // Options and the directory may come in either order. A second directory, an empty argument
      // or an unknown option falls through to the usage text and the usage exit code.
      any_user = true;
    } else if (!a.empty() && a[0] != '-' && dir.empty()) {
      dir = a;
    } else {
      Help(stderr);
      return kExitUsage;
    }
  }
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "pcehost nodes: %s: no such directory\n", dir.c_str());
    return kExitFailure;
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (int n : NodeSockets(dir)) {
    auto f = Query(NodeSocketPath(dir, n), n, any_user);
    if (!f.empty()) rows.push_back(std::move(f));
  }
  // Nodes of other machines, from their files; this machine's doors answered above.
  std::vector<std::map<std::string, std::string>> others;
  int stale = 0;
  std::string here = ThisMachine();
  for (auto& nf : ReadNodeFiles(dir)) {
    // Process ids are unique only within one machine, so the machine name has to match as well:
    // process 412 elsewhere is a different door from 412 here.
    bool listed = std::any_of(rows.begin(), rows.end(), [&](auto& r) {
      return r["pid"] == nf.fields["pid"] && nf.fields["machine"] == here;
    });
    // Comes before the lease test, so a door that answered on its socket is not also counted as
    // ended when its file is old.
    if (listed) continue;
    if (nf.stale) {
      ++stale;
      continue;
    }
    std::map<std::string, std::string> shown;
    for (auto& [k, v] : nf.fields) shown[PrintableField(k)] = PrintableField(v);
    others.push_back(std::move(shown));
  }
  if (rows.empty() && others.empty()) {
    std::printf("no door is running in %s (looked for %s)\n", dir.c_str(),
                NodeSocketPlaces(dir).c_str());
    // With no rows this can print just the count of files past their lease, which tells the sysop
    // why nothing is listed. Finding no door is still a success for the exit code.
    PrintOthers(others, stale);
    return kExitOk;
  }
  std::printf("%-4s  %-8s  %-30s  %-13s  %4s  %5s  %s\n", "NODE", "PID", "CALLER", "DOING",
              "LEFT", "IDLE", "VIEWER");
  for (auto& f : rows) {
    // A busy door never told its caller, so "-" is shown; "(local)" is kept for a door that
    // answered with no caller's name.
    std::string caller = f["doing"] == "busy" ? "-" : f["caller"].empty() ? "(local)" : f["caller"];
    bool viewer = !f["viewers"].empty() && f["viewers"] != "0";
    auto or_dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
    std::printf("%-4s  %-8s  %s  %-13s  %4s  %5s  %s\n", f["node"].c_str(),
                or_dash(f["pid"]).c_str(), Pad(caller, 30).c_str(), f["doing"].c_str(),
                or_dash(f["left"]).c_str(), or_dash(f["idle"]).c_str(),
                f["doing"] == "busy" ? "-" : viewer ? "yes" : "no");
  }
  PrintOthers(others, stale);
  return kExitOk;
}

// Run has internal linkage, so the pointer handed over here is how code outside this file reaches
// it.
const VerbRegistrar kRegistrar({"nodes", "list the doors running in a host directory", Run});

}  // namespace
}  // namespace pcehost

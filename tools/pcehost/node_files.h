// The node files doors write beside a host directory's records (.vantor/node<N>.json), as
// pcehost reads them to list the nodes running on other machines.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pcehost {

struct NodeFileInfo {
  std::map<std::string, std::string> fields;  // node, machine, pid, caller, doing, left, lease
  bool stale = false;  // not rewritten within its lease: its door ended without removing it
};

// Every node file of dir, in node order; fields made printable (controls left out).
std::vector<NodeFileInfo> ReadNodeFiles(const std::string& dir);

// This machine's name, as doors write it.
std::string ThisMachine();

// Dashboards other machines' `pcehost serve` announce in dir/.vantor (serve-<machine>.json),
// by machine name: the address to link to, http or https only; stale ones left out.
std::map<std::string, std::string> ReadServeFiles(const std::string& dir);

// Announces this machine's dashboard at url in dir/.vantor, written whole (never the
// token); false when it cannot. RemoveServeFile takes it away at exit.
bool WriteServeFile(const std::string& dir, const std::string& url);
void RemoveServeFile(const std::string& dir);

// How long an announcement holds without being rewritten.
constexpr long kServeFileLease = 60;

}  // namespace pcehost

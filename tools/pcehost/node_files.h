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

}  // namespace pcehost

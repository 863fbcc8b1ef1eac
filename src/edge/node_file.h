// The node's file beside the host records (.vantor/node<N>.json): which machine runs the
// node, its process, caller, activity and minutes left, for viewers on other machines
// sharing the host directory. Rewritten whole on a change and before its lease runs out,
// removed at the end; a file older than its lease is a node that died.
#pragma once

#include <string>

#include "edge/watch.h"

namespace machine {

// Seconds a node file stands for its node after its last rewrite.
constexpr int kNodeFileLeaseSeconds = 60;

// Starts keeping the file for node of the host directory dos_dir (a DOS path).
void NodeFileOpen(const std::string& dos_dir, int node);
// The node's status now; the file is rewritten when what it shows changed.
void NodeFileUpdate(const NodeStatus& s);
// Removes the file.
void NodeFileClose();
// The file's text for a status (JSON, one object; the caller in UTF-8).
std::string NodeFileText(int node, const NodeStatus& s);

}  // namespace machine

// Line endpoints on the Linux side: standard I/O, an inherited descriptor, a tty device,
// a TCP connection or a one-caller TCP listener, optionally speaking telnet, each a line
// backend of the machine.
#pragma once

#include <memory>
#include <string>

#include "machine/line_backend.h"

namespace machine {

// Opens the line a VANTOR_COMn value names, in the form machine/line_spec.h reads (auto
// is the default profile with telnet). On failure returns null and says why in error
// (one short clause, no setting name).
std::unique_ptr<LineEndpoint> OpenLineEndpoint(const std::string& setting, std::string& error);
// Bytes every line of this process has handed to its peer so far (telnet's own included).
uint64_t LineBytesSent();

// A line over an already open descriptor pair (tests and embedders).
std::unique_ptr<LineEndpoint> MakeFdEndpoint(int in_fd, int out_fd, bool telnet);

// True when the setting names standard I/O (so the console must keep off it).
bool SettingUsesStdio(const std::string& setting);

}  // namespace machine

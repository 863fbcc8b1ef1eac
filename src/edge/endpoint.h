// Line endpoints on the Linux side: standard I/O, an inherited descriptor, a tty device,
// a TCP connection or a one-caller TCP listener, optionally speaking telnet, each a line
// backend of the machine.
#pragma once

#include <memory>
#include <string>

#include "machine/line_backend.h"

namespace machine {

// Opens the line a VANTOR_COMn value names: "stdio", "fd:N", "tty:PATH", "tcp:HOST:PORT"
// or "listen:[HOST:]PORT", each optionally followed by ",telnet" and a terminal profile
// (",cp437", ",utf8", ",vt", ",utf8,vt" or ",auto"; auto is the default with telnet and
// needs it). On failure returns null and says why in error (one short clause, no setting
// name).
std::unique_ptr<LineEndpoint> OpenLineEndpoint(const std::string& setting, std::string& error);
// Bytes every line of this process has handed to its peer so far (telnet's own included).
uint64_t LineBytesSent();
// Checks a value's form as OpenLineEndpoint reads it, without opening anything (the
// settings check every VANTOR_COMn before a device is brought up).
bool CheckLineSetting(const std::string& setting, std::string& error);

// A line over an already open descriptor pair (tests and embedders).
std::unique_ptr<LineEndpoint> MakeFdEndpoint(int in_fd, int out_fd, bool telnet);

// True when the setting names standard I/O (so the console must keep off it).
bool SettingUsesStdio(const std::string& setting);

}  // namespace machine

// The form of a serial line's value (VANTOR_COMn): which line, whether it speaks telnet,
// and its terminal profile, read from the text alone (nothing is opened). The settings
// table checks a value with it and the edge opens the line it describes.
#pragma once

#include <string>

namespace machine {

struct LineSpec {
  enum class Kind { kStdio, kFd, kTty, kTcp, kListen };
  Kind kind = Kind::kStdio;
  int fd = -1;       // kFd: the descriptor
  std::string path;  // kTty: the device
  // kTcp, kListen: the host (an IPv6 address without its brackets; may be empty for a
  // listener) and the port as written.
  std::string host, port;
  bool telnet = false;
  // The terminal profile the options give: UTF-8 and/or VT, or decided from the telnet
  // terminal type (the default with telnet); none of them is code page 437.
  bool utf8 = false, vt = false, automatic = false;
};

// Reads a value in its canonical form (keywords in lower case): "stdio", "fd:N",
// "tty:PATH", "tcp:HOST:PORT" or "listen:[HOST:]PORT", optionally followed by ",telnet"
// and a profile (",cp437", ",utf8", ",vt", ",utf8,vt" or ",auto"). False with why (one
// short clause, no setting name) when the value is no line.
bool ParseLineSpec(const std::string& value, LineSpec& spec, std::string& why);
// A value as given in its canonical form: the line's kind and the options in lower case,
// a device path or host name as written. False with why when it is no line.
bool CanonicalLineSpec(const std::string& raw, std::string& value, std::string& why);

// The forms and options as the README's settings table and an error line show them.
std::string LineSpecValues();
std::string LineSpecAccepted();

}  // namespace machine

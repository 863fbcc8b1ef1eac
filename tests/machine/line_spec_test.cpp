/*
 * Table-driven checks of ParseLineSpec, which turns a line setting such as "fd:5,utf8,vt" into a
 * LineSpec or refuses it with a reason. One table compares the resulting fields of accepted
 * values, the other the exact refusal text.
 */
#include "machine/line_spec.h"

#include <string>

#include <gtest/gtest.h>

namespace machine {
namespace {

using K = LineSpec::Kind;

// What the edge opens is what the value says: each part lands in its field.
TEST(LineSpec, EachFormFillsWhatTheEdgeOpens) {
  // A part the value doesn't mention is expected at its default: fd -1, empty strings, false
  // flags.
  struct Case {
    const char* value;
    K kind;
    int fd;
    const char* path;
    const char* host;
    const char* port;
    bool telnet, utf8, vt, automatic;
  };
  // Brackets keep the colons of an IPv6 host apart from the port: "[::1]:23" gives host "::1" and
  // port "23". With listen, a lone part is the port and the host stays empty.
  for (Case c : {Case{"stdio", K::kStdio, -1, "", "", "", false, false, false, false},
                 Case{"fd:5,utf8,vt", K::kFd, 5, "", "", "", false, true, true, false},
                 Case{"tty:/dev/ttyS0,cp437", K::kTty, -1, "/dev/ttyS0", "", "", false, false,
                      false, false},
                 // telnet alone decides the profile from the terminal type.
                 Case{"tcp:[::1]:23,telnet", K::kTcp, -1, "", "::1", "23", true, false, false,
                      true},
                 Case{"tcp:bbs.example:2323,telnet,cp437", K::kTcp, -1, "", "bbs.example", "2323",
                      true, false, false, false},
                 Case{"listen:2323,telnet,utf8", K::kListen, -1, "", "", "2323", true, true,
                      false, false},
                 Case{"listen:127.0.0.1:0", K::kListen, -1, "", "127.0.0.1", "0", false, false,
                      false, false}}) {
    // Fresh for each row, so a field set by an earlier value can't satisfy a later one.
    LineSpec s;
    std::string why;
    ASSERT_TRUE(ParseLineSpec(c.value, s, why)) << c.value << ": " << why;
    EXPECT_EQ(s.kind, c.kind) << c.value;
    EXPECT_EQ(s.fd, c.fd) << c.value;
    EXPECT_EQ(s.path, c.path) << c.value;
    EXPECT_EQ(s.host, c.host) << c.value;
    EXPECT_EQ(s.port, c.port) << c.value;
    EXPECT_EQ(s.telnet, c.telnet) << c.value;
    EXPECT_EQ(s.utf8, c.utf8) << c.value;
    EXPECT_EQ(s.vt, c.vt) << c.value;
    EXPECT_EQ(s.automatic, c.automatic) << c.value;
  }
}

// Port 0 is refused for tcp, though the table above accepts it for listen; 65536 is one past the
// largest 16-bit port.
TEST(LineSpec, RefusalsSayWhatIsWrong) {
  struct Case {
    const char* value;
    const char* why;
  };
  for (Case c : {Case{"stdio:1", "unknown line \"stdio:1\""},
                 Case{"tty:", "no device path after tty:"},
                 Case{"tcp:host:0", "\"0\" is not a TCP port number"},
                 Case{"listen:65536", "\"65536\" is not a TCP port number"},
                 Case{"fd:", "\"\" is not a descriptor number"},
                 Case{"stdio,utf8,telnet", "telnet must come once, right after the line"},
                 // The options are read first.
                 Case{"modem,ssh", "unknown option \"ssh\" (options: telnet, then cp437, utf8, "
                                   "vt, utf8,vt or auto)"}}) {
    LineSpec s;
    std::string why;
    EXPECT_FALSE(ParseLineSpec(c.value, s, why)) << c.value;
    // Compared whole, so rewording a message in the parser means changing its row here.
    EXPECT_EQ(why, c.why) << c.value;
  }
}

}  // namespace
}  // namespace machine

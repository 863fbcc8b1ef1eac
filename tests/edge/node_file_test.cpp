// The node file's text: JSON whatever the caller's name holds.
#include "edge/node_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace machine;

namespace {

// Builds the text for one node and compares it whole, host name and process id included, then
// checks only the left field for an unknown time.
TEST(NodeFile, TextIsJsonWhateverTheNameHolds) {
  NodeStatus s;
  // In code page 437 byte 0x82 is é, expected as two UTF-8 bytes; ESC and DEL are each expected as
  // a space.
  s.caller = "Ann \"Q\" \\ \x82\x1b[2J\x7f";
  s.doing = "paging";
  s.minutes_left = -3;
  std::string t = NodeFileText(7, s);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(t, "{\"node\": 7, \"machine\": \"" + std::string(host) + "\", \"pid\": " +
                   std::to_string(getpid()) +
                   ", \"caller\": \"Ann \\\"Q\\\" \\\\ \xC3\xA9 [2J \", \"doing\": \"paging\", "
                   "\"left\": -3, \"lease\": 60}\n");
  s.minutes_left = NodeStatus::kUnknown;
  EXPECT_NE(NodeFileText(7, s).find("\"left\": null"), std::string::npos);
}

}  // namespace

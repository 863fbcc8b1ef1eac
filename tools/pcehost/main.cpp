// pcehost: a stand-in for the PC-Express host. It makes, shows and edits the host files
// a door reads: the drop file, the node configuration, CONFER.CFG and BBS.DAT.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "verbs.h"

namespace pcehost {

namespace {
std::map<std::string, Verb>& Verbs() {
  static std::map<std::string, Verb> v;
  return v;
}

void Usage(FILE* out) {
  std::fprintf(out, "usage: pcehost VERB [ARGS...]\n\nverbs:\n");
  for (const auto& [name, v] : Verbs()) std::fprintf(out, "  %-6s %s\n", name.c_str(), v.summary);
  std::fprintf(out, "\n'pcehost VERB --help' describes a verb.\n");
}
}  // namespace

bool RegisterVerb(const Verb& v) {
  Verbs()[v.name] = v;
  return true;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "-?"; }

}  // namespace pcehost

int main(int argc, char** argv) {
  using namespace pcehost;
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  std::string verb = argv[1];
  if (IsHelp(verb)) {
    Usage(stdout);
    return kExitOk;
  }
  auto it = Verbs().find(verb);
  if (it == Verbs().end()) {
    std::fprintf(stderr, "pcehost: unknown verb '%s'\n\n", verb.c_str());
    Usage(stderr);
    return kExitUsage;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.run(args);
}

// The door kit's CONFER.CFG and BBS.DAT lookups (the @CONFNAME@ and @TOTALSCALLS@ macros)
// made again and again on a host directory, for the end-to-end tests of host files shared
// between machines: prints each distinct expansion with how often it came, then how many
// opens were refused and retried in all.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/host_files.h"
#include "doorkit/macros.h"
#include "machine/dos/paths.h"

namespace {
long g_refused = 0;
void CountRefusal(uint8_t) { ++g_refused; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_lookup LINUX-HOST-DIR TIMES\n");
    return 2;
  }
  machine::DosDrivesInit();
  DoorState.HostDir = ShortStr(std::string("C:") + argv[1] + "\\");  // C: is the Linux root
  HostOpenRetryHook = CountRefusal;
  std::map<std::string, long> seen;
  for (long i = 0, n = std::atol(argv[2]); i < n; ++i) {
    ShortStr text("[@CONFNAME@] [@TOTALSCALLS@]");
    ExpandMacros(text);
    ++seen[text.Str()];
  }
  for (const auto& [text, times] : seen) std::printf("%ld %s\n", times, text.c_str());
  std::printf("refused %ld\n", g_refused);
  return 0;
}

// The set-up the benches that run the door share: where the build is, the door program
// and the host stand-in beside it, a scratch directory, and a host directory for node 1.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench {

inline std::string BuildDir() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  return dir && *dir ? dir : ".";
}

struct Programs {
  std::string keopager, pcehost;
};

// The door program (the first argument, else the build's) made absolute, pcehost beside
// it; false, with the usage told, when either is missing. A caller gone mid-write is a
// figure, not the end of the bench: SIGPIPE is ignored.
inline bool FindPrograms(int argc, char** argv, Programs& out) {
  signal(SIGPIPE, SIG_IGN);
  out.keopager = argc > 1 ? argv[1] : BuildDir() + "/keopager";
  if (char* real = realpath(out.keopager.c_str(), nullptr)) {
    out.keopager = real;
    free(real);
  }
  out.pcehost = out.keopager.substr(0, out.keopager.rfind('/') + 1) + "pcehost";
  if (access(out.keopager.c_str(), X_OK) == 0 && access(out.pcehost.c_str(), X_OK) == 0)
    return true;
  fprintf(stderr, "usage: %s [path/to/keopager]  (pcehost beside it; or VANTOR_BUILD_DIR)\n",
          argv[0]);
  return false;
}

// A new scratch directory /tmp/<name>.XXXXXX; empty when none could be made.
inline std::string ScratchDir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// A host directory for node 1 whose caller logs in remotely.
inline bool MakeHost(const std::string& pcehost, const std::string& dir) {
  std::string cmd = "'" + pcehost + "' init '" + dir + "' --node 1 --force >/dev/null && '" +
                    pcehost + "' set '" + dir + "/PCEDOOR.DA1' LocalLogin=0 >/dev/null";
  return system(cmd.c_str()) == 0;
}

}  // namespace bench

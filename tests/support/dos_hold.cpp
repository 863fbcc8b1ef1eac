// A DOS program's open of a file with a sharing mode, held until standard input ends, for
// the end-to-end tests of sharing between nodes (on one machine or on several). Prints
// "opened" or "error <DOS error>". With --cycle MS it opens, holds MS milliseconds,
// closes and waits MS milliseconds again and again, then prints how often it held it.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/dos/files.h"
#include "machine/dos/paths.h"

namespace {

bool InputEnded(int timeout_ms) {
  struct pollfd p = {0, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--cycle") == 0)) {
    std::fprintf(stderr, "usage: dos_hold LINUX-PATH OPEN-MODE [--cycle MS]\n");
    return 2;
  }
  machine::DosDrivesInit();
  std::string path = std::string("C:") + argv[1];  // C: is the Linux root
  uint8_t mode = uint8_t(std::strtoul(argv[2], nullptr, 0));
  uint16_t h;
  if (argc == 5) {
    int ms = std::atoi(argv[4]);
    long held = 0, refused = 0;
    while (!InputEnded(0)) {
      if (machine::DosOpen(path, mode, h) != 0) {
        ++refused;
        continue;
      }
      ++held;
      usleep(useconds_t(ms) * 1000);
      machine::DosClose(h);
      if (InputEnded(ms)) break;
    }
    std::printf("held %ld refused %ld\n", held, refused);
    return 0;
  }
  uint16_t e = machine::DosOpen(path, mode, h);
  if (e) {
    std::printf("error %u\n", e);
    return 1;
  }
  std::printf("opened\n");
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  machine::DosClose(h);
  return 0;
}

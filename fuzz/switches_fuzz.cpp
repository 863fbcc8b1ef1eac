// The command-line switches on arbitrary arguments (the input split at 0 bytes, up to 12
// of them): both passes must do what a plain reading of the switch rules gives, the end of
// the program (help 0, a malformed argument 1, a bad node 2) included, and a pass that ends
// the program must have looked no further.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door_fuzz.h"
#include "doorkit/door_state.h"
#include "doorkit/switches.h"
#include "platform/crt.h"
#include "platform/runtime.h"

namespace {

[[noreturn]] void Fail(const char* what, int want, int got) {
  std::fprintf(stderr, "switches_fuzz: %s (expected %d, got %d)\n", what, want, got);
  std::abort();
}

struct Outcome {
  int code = -1;  // the exit code, -1 when the program goes on
  int node = 0;
  bool quiet = false, directVideo = true;
  bool ansi = true, carrier = true, local = false, timeLimit = true;
};

char Up(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

Outcome Model(const std::vector<std::string>& args) {
  Outcome o;
  for (const std::string& a : args) {
    if (a == "--help") return o.code = 0, o;
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return o.code = 1, o;
    switch (Up(a[1])) {
      case '?': return o.code = 0, o;
      case 'D': o.directVideo = false; break;
      case 'Q': o.quiet = true; break;
      case 'N':
        if (a.size() > 3) return o.code = 2, o;
        o.node = a.size() == 3 && a[2] >= '0' && a[2] <= '9' ? a[2] - '0' : 0;
        break;
      default: break;
    }
  }
  for (const std::string& a : args) {
    switch (Up(a[1])) {
      case 'A': o.ansi = false; break;
      case 'C': o.carrier = false; break;
      case 'L': o.local = true; break;
      case 'T': o.timeLimit = false; break;
      default: break;
    }
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool up = [] {
    StartDoorForFuzzing();
    // The help screen and the error reports go to standard output; not on every run.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)up;
  if (size > 300) return 0;
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 12; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += char(data[i]);
    }
  }
  if (args.size() < 12 && (size == 0 || data[size - 1] != 0)) args.push_back(cur);

  std::vector<char*> argv{const_cast<char*>("keopager")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  rt::SetCommandLine(int(argv.size() - 1), argv.data());

  ResetDoorStateForTests();
  DirectVideo = true;
  DoorState.AnsiOn = DoorState.CarrierCheck = DoorState.TimeLimitOn = true;
  DoorState.LocalMode = false;
  const Outcome want = Model(args);
  int code = -1;
  try {
    ReadSwitchesEarly();
    ReadSwitchesLate();
  } catch (const Halted& h) {
    code = h.code;
  }
  if (code != want.code) Fail("exit code", want.code, code);
  if (code >= 0) return 0;
  if (DoorState.Node != want.node) Fail("node", want.node, DoorState.Node);
  if (DoorState.QuietMode != want.quiet) Fail("quiet", want.quiet, DoorState.QuietMode);
  if (DirectVideo != want.directVideo) Fail("direct video", want.directVideo, DirectVideo);
  if (DoorState.AnsiOn != want.ansi) Fail("ANSI", want.ansi, DoorState.AnsiOn);
  if (DoorState.CarrierCheck != want.carrier) Fail("carrier check", want.carrier, DoorState.CarrierCheck);
  if (DoorState.LocalMode != want.local) Fail("local", want.local, DoorState.LocalMode);
  if (DoorState.TimeLimitOn != want.timeLimit) Fail("time limit", want.timeLimit, DoorState.TimeLimitOn);
  return 0;
}

// A call's work on the host files, as the door does it: the drop file and configuration
// read (deny-write opens), a CONFER.CFG and a BBS.DAT lookup, both records written back
// (exclusive opens, a commit each). Median time per call on a local disk (the baseline),
// and on a shared directory when VANTOR_BENCH_SHARED_DIR names one (a network file
// system's mount: NFS, SMB, GlusterFS), with the opens and lock calls a call makes.
// Each figure is printed as "FIGURE <name> <value> <unit> target <op><value>" for
// tools/run_benches.sh.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doorkit/door_start.h"
#include "doorkit/door_state.h"
#include "doorkit/host_files.h"
#include "doorkit/macros.h"
#include "machine/dos/files.h"

namespace {
using Clock = std::chrono::steady_clock;

long g_opens = 0, g_locks = 0;
int CountedSetLock(int fd, struct flock* fl) {
  ++g_locks;
  if (fl->l_type == F_WRLCK && fl->l_start == (off_t(1) << 62)) ++g_opens;  // each open's gate
  return fcntl(fd, F_OFD_SETLK, fl);
}
int CountedGetLock(int fd, struct flock* fl) {
  ++g_locks;
  return fcntl(fd, F_OFD_GETLK, fl);
}
void Pause(int ms) { usleep(useconds_t(ms) * 1000); }
constexpr machine::DosLockLayer kCounted = {CountedSetLock, CountedGetLock, Pause};

std::string BuildDir() {
  const char* dir = getenv("VANTOR_BUILD_DIR");
  return dir && *dir ? dir : ".";
}

bool MakeHost(const std::string& dir) {
  std::string pcehost = BuildDir() + "/pcehost";
  std::string cmd = "'" + pcehost + "' init '" + dir + "' --node 1 --force >/dev/null";
  return system(cmd.c_str()) == 0;
}

struct Result {
  double median_ms = -1;
  double opens = 0, locks = 0;
};

Result Measure(const std::string& dir, int calls) {
  Result r;
  if (!MakeHost(dir)) return r;
  std::vector<double> ms;
  g_opens = g_locks = 0;
  machine::DosSetLockLayer(&kCounted);
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    ResetDoorStateForTests();
    DoorState.HostDir = ShortStr("C:" + dir + "\\");
    DoorState.Node = 1;
    ReadDoorInfo();
    ReadBbsConfig();
    ConferenceName(1);
    BbsDatRec dat;
    ReadBbsDat(dat);
    bool whole = DoorState.DropFileRead && DoorState.ConfigRead;
    WriteBackHostRecords();
    if (!whole) return r;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  machine::DosSetLockLayer(nullptr);
  std::sort(ms.begin(), ms.end());
  r.median_ms = ms[ms.size() / 2];
  r.opens = double(g_opens) / calls;
  r.locks = double(g_locks) / calls;
  return r;
}

}  // namespace

int main() {
  setenv("VANTOR_CONSOLE", "headless", 1);
  setenv("VANTOR_SPEAKER", "none", 1);
  setenv("VANTOR_WATCH", "off", 1);
  VantorModulesInit();
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  printf("load %.2f %.2f %.2f\n", load[0], load[1], load[2]);

  char tmpl[] = "/tmp/vantor-hostbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string local = tmpl;
  Result l = Measure(local, 200);
  system(("rm -rf '" + local + "'").c_str());
  if (l.median_ms < 0) {
    fprintf(stderr, "host_files_bench: the local calls failed (is pcehost in VANTOR_BUILD_DIR?)\n");
    return 1;
  }
  printf("local disk: %.3f ms a call, %.0f opens and %.0f lock calls\n", l.median_ms, l.opens,
         l.locks);
  printf("FIGURE host_files_call_local %.3f ms target <5\n", l.median_ms);
  printf("FIGURE host_files_opens_per_call %.0f opens target <=6\n", l.opens);
  printf("FIGURE host_files_locks_per_call %.0f calls target <=48\n", l.locks);

  const char* shared = getenv("VANTOR_BENCH_SHARED_DIR");
  if (!shared || !*shared) {
    printf("shared directory: not measured (set VANTOR_BENCH_SHARED_DIR to a network mount)\n");
    printf("FIGURE host_files_call_shared n/a ms target <50 baseline %.3f\n", l.median_ms);
    return 0;
  }
  std::string dir = std::string(shared) + "/vantor-hostbench-" + std::to_string(getpid());
  Result s = Measure(dir, 100);
  system(("rm -rf '" + dir + "'").c_str());
  if (s.median_ms < 0) {
    fprintf(stderr, "host_files_bench: the calls on %s failed\n", shared);
    return 1;
  }
  printf("shared directory %s: %.3f ms a call (%.1f times the local disk)\n", shared,
         s.median_ms, s.median_ms / l.median_ms);
  printf("FIGURE host_files_call_shared %.3f ms target <50 baseline %.3f\n", s.median_ms,
         l.median_ms);
  return 0;
}

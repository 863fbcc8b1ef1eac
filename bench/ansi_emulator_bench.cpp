// Throughput of the local ANSI emulator through AnsiWrite onto the text screen, no
// renderer, on two inputs: generated ANSI-art-like text (colours, cursor moves, erases,
// CP437 blocks, whole screens) and a corpus of real ANSI art files, which scrolls the
// screen on every line past the bottom. The same chunks go through libvterm, loaded at run
// time when it is installed, as the baseline. The load average is printed beside them.
//
//   ansi_emulator_bench [MEGABYTES] [CORPUS_DIR]     (or VANTOR_ANSI_CORPUS=dir)
// The corpus defaults to shared/testdata/ansi beside the source tree.
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_setup.h"

#include "machine/clock.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/ansi_emulator.h"

namespace {
using bench::LoadAverage;
using bench::Median;

using Clock = std::chrono::steady_clock;

// A small fixed generator, so every run measures the same input.
struct Rng {
  uint32_t s = 0x2545F491u;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int Below(int n) { return int(Next() % uint32_t(n)); }
};

// Screens of 80 x 24: SGR runs with one to three parameters, right moves, an occasional
// erase, save/restore or absolute move, and runs of shade and block characters or words.
std::string MakeArt(size_t bytes) {
  static const unsigned char kBlocks[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
                                          0xC4, 0xCD, 0xB3, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC};
  static const char* kWords[] = {"the ", "sysop ", "is ", "paging ", "BBS ", "node ", "door "};
  Rng r;
  std::string out;
  out.reserve(bytes + 256);
  int line = 0;
  while (out.size() < bytes) {
    if (line % 24 == 0) out += "\x1b[2J\x1b[H";
    int col = 0;
    while (col < 78) {
      int pick = r.Below(100);
      if (pick < 25) {
        out += "\x1b[";
        int n = 1 + r.Below(3);
        for (int i = 0; i < n; ++i) {
          if (i) out += ';';
          int k = r.Below(3);
          out += std::to_string(k == 0 ? r.Below(2) : k == 1 ? 30 + r.Below(8) : 40 + r.Below(8));
        }
        out += 'm';
      } else if (pick < 32) {
        int n = 1 + r.Below(4);
        out += "\x1b[" + std::to_string(n) + "C";
        col += n;
      } else if (pick < 34) {
        out += r.Below(2) ? "\x1b[s\x1b[u" : "\x1b[K";
      } else if (pick < 36) {
        out += "\x1b[" + std::to_string(1 + line % 24) + ";" + std::to_string(1 + col) + "H";
      } else if (pick < 70) {
        int n = 1 + r.Below(8);
        unsigned char b = kBlocks[r.Below(int(sizeof kBlocks))];
        for (int i = 0; i < n && col < 78; ++i, ++col) out += char(b);
      } else {
        const char* w = kWords[r.Below(int(sizeof kWords / sizeof *kWords))];
        for (const char* p = w; *p && col < 78; ++p, ++col) out += *p;
      }
    }
    out += "\r\n";
    ++line;
  }
  return out;
}

// Every *.ans / *.asc file of the corpus, in name order, repeated to at least `bytes`.
std::string LoadCorpus(const std::string& dir, size_t bytes, int* files) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4) {
        std::string ext = n.substr(n.size() - 4);
        for (char& c : ext) c = char(tolower(c));
        if (ext == ".ans" || ext == ".asc") names.push_back(n);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string once;
  for (const std::string& n : names) {
    std::ifstream f(dir + "/" + n, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    once += ss.str();
  }
  *files = int(names.size());
  if (once.empty()) return once;
  std::string out;
  out.reserve(bytes + once.size());
  while (out.size() < bytes) out += once;
  return out;
}

std::string CorpusDir(int argc, char** argv) {
  if (argc > 2) return argv[2];
  if (const char* e = getenv("VANTOR_ANSI_CORPUS"); e && *e) return e;
  return std::string(VANTOR_SOURCE_DIR) + "/../shared/testdata/ansi";
}

// The door hands the emulator texts of at most 255 characters.
std::vector<ShortStr> Chunks(const std::string& art) {
  std::vector<ShortStr> v;
  for (size_t at = 0; at < art.size(); at += ShortStr::kMax)
    v.emplace_back(std::string_view(art).substr(at, ShortStr::kMax));
  return v;
}


double MegabytesPerSecond(size_t bytes, Clock::duration d) {
  return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

double EmulatorRate(const std::vector<ShortStr>& chunks, size_t bytes) {
  AnsiReset();
  auto t0 = Clock::now();
  for (const ShortStr& c : chunks) AnsiWrite(c);
  return MegabytesPerSecond(bytes, Clock::now() - t0);
}



// libvterm through its C interface, resolved by name so the bench needs no link to it.
struct Vterm {
  void* lib = nullptr;
  void* (*New)(int, int) = nullptr;
  void (*Free)(void*) = nullptr;
  void (*SetUtf8)(void*, int) = nullptr;
  size_t (*InputWrite)(void*, const char*, size_t) = nullptr;
  void* (*ObtainScreen)(void*) = nullptr;
  void (*ScreenReset)(void*, int) = nullptr;

  bool Load() {
    lib = dlopen("libvterm.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool ok = Sym(New, "vterm_new") && Sym(Free, "vterm_free") &&
              Sym(SetUtf8, "vterm_set_utf8") && Sym(InputWrite, "vterm_input_write") &&
              Sym(ObtainScreen, "vterm_obtain_screen") && Sym(ScreenReset, "vterm_screen_reset");
    return ok;
  }
  template <typename F>
  bool Sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
  }
};

// Bytes as they stand (no UTF-8), onto libvterm's screen layer of 80 x 25 cells.
double VtermRate(Vterm& vt, const std::vector<ShortStr>& chunks, size_t bytes) {
  void* term = vt.New(25, 80);
  vt.SetUtf8(term, 0);
  void* screen = vt.ObtainScreen(term);
  vt.ScreenReset(screen, 1);
  auto t0 = Clock::now();
  for (const ShortStr& c : chunks) vt.InputWrite(term, c.Data(), size_t(c.Length()));
  double rate = MegabytesPerSecond(bytes, Clock::now() - t0);
  vt.Free(term);
  return rate;
}

struct Result {
  double emulator = 0, baseline = 0;
};

Result Measure(const std::string& input, Vterm* vt) {
  const std::vector<ShortStr> chunks = Chunks(input);
  const int rounds = 5;
  std::vector<double> emulator, baseline;
  // Alternate the two, so that a busy machine weighs on both alike.
  for (int round = 0; round < rounds; ++round) {
    CrtClrScr();
    emulator.push_back(EmulatorRate(chunks, input.size()));
    if (vt) baseline.push_back(VtermRate(*vt, chunks, input.size()));
  }
  Result r;
  r.emulator = Median(emulator);
  if (vt) r.baseline = Median(baseline);
  return r;
}

void Report(const char* what, const char* figure, const std::string& input, const Result& r,
            bool haveVterm) {
  printf("ANSI emulator on %.1f MB of %s: %.1f MB/s (median of 5 runs, interleaved)\n",
         double(input.size()) / 1e6, what, r.emulator);
  if (haveVterm) {
    printf("libvterm on the same chunks:  %.1f MB/s  (ratio %.2f, target >= 2)\n", r.baseline,
           r.emulator / r.baseline);
    printf("FIGURE %s %.1f MB/s target >=%.1f baseline %.1f\n", figure, r.emulator,
           2 * r.baseline, r.baseline);
    printf("FIGURE %s_ratio %.2f x target >=2\n", figure, r.emulator / r.baseline);
  } else {
    printf("libvterm not found: no baseline\n");
    printf("FIGURE %s %.1f MB/s\n", figure, r.emulator);
  }
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::max(1, atoi(argv[1]))) : 8;
  setenv("VANTOR_CONSOLE", "headless", 1);
  setenv("VANTOR_SPEAKER", "none", 1);
  rt::RuntimeInit();
  machine::UseVirtualClock(machine::LocalDateTime{});
  CrtTextMode(kCrtCO80);
  AnsiModuleInit();

  Vterm vt;
  bool haveVterm = vt.Load();
  Vterm* base = haveVterm ? &vt : nullptr;

  double load0 = LoadAverage();
  const std::string art = MakeArt(megabytes << 20);
  Report("generated ANSI art", "ansi_emulator_generated", art, Measure(art, base), haveVterm);

  std::string dir = CorpusDir(argc, argv);
  int files = 0;
  const std::string real = LoadCorpus(dir, megabytes << 20, &files);
  if (real.empty()) {
    printf("no ANSI art corpus in %s: real-art figure skipped (give a directory as the "
           "second argument or in VANTOR_ANSI_CORPUS)\n", dir.c_str());
  } else {
    printf("real ANSI art: %d files from %s\n", files, dir.c_str());
    Report("real ANSI art", "ansi_emulator_real_art", real, Measure(real, base), haveVterm);
  }
  printf("load average %.2f at the start, %.2f at the end\n", load0, LoadAverage());
  return 0;
}

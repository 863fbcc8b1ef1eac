// Throughput of the local ANSI emulator: generated ANSI-art-like text (colours, cursor
// moves, erases, CP437 blocks) through AnsiWrite onto the text screen, no renderer. The
// same bytes go through libvterm, loaded at run time when it is installed, as a baseline.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/ansi_emulator.h"

namespace {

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

double EmulatorRate(const std::vector<ShortStr>& chunks, size_t bytes, int rounds) {
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    AnsiReset();
    auto t0 = Clock::now();
    for (const ShortStr& c : chunks) AnsiWrite(c);
    best = std::max(best, MegabytesPerSecond(bytes, Clock::now() - t0));
  }
  return best;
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
double VtermRate(Vterm& vt, const std::vector<ShortStr>& chunks, size_t bytes, int rounds) {
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    void* term = vt.New(25, 80);
    vt.SetUtf8(term, 0);
    void* screen = vt.ObtainScreen(term);
    vt.ScreenReset(screen, 1);
    auto t0 = Clock::now();
    for (const ShortStr& c : chunks) vt.InputWrite(term, c.Data(), size_t(c.Length()));
    best = std::max(best, MegabytesPerSecond(bytes, Clock::now() - t0));
    vt.Free(term);
  }
  return best;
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

  const std::string art = MakeArt(megabytes << 20);
  const std::vector<ShortStr> chunks = Chunks(art);
  const int rounds = 5;

  double emulator = EmulatorRate(chunks, art.size(), rounds);
  Vterm vt;
  bool haveVterm = vt.Load();
  double baseline = haveVterm ? VtermRate(vt, chunks, art.size(), rounds) : 0;

  printf("ANSI emulator on %.1f MB of ANSI art: %.1f MB/s   (target >= 50 MB/s)\n",
         double(art.size()) / 1e6, emulator);
  if (haveVterm) {
    printf("libvterm on the same input:         %.1f MB/s\n", baseline);
    printf("FIGURE ansi_emulator_throughput %.1f MB/s target >=50 baseline %.1f\n", emulator,
           baseline);
  } else {
    printf("libvterm not found: no baseline\n");
    printf("FIGURE ansi_emulator_throughput %.1f MB/s target >=50\n", emulator);
  }
  return 0;
}

// The local ANSI emulator on arbitrary bytes. The first bytes choose the text mode, the
// console window, the start cursor and attribute, and how the rest is cut into writes.
// Afterwards the parser's state is within its bounds, the cursor is inside the window,
// the window is unchanged and no cell outside the window was touched; and the same bytes
// fed one character at a time give the same screen.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "machine/clock.h"
#include "machine/video.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "textutil/ansi_emulator.h"

namespace {

void Fail(const char* what) {
  fprintf(stderr, "ansi_emulator_fuzz: %s\n", what);
  abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) Fail(#cond); \
  } while (0)

struct Window {
  int x1, y1, x2, y2;
};

// A few windows the door uses (whole screen, beside a two-line status bar) and one chosen by
// the input, always valid for the rows of the mode.
Window PickWindow(uint8_t how, uint8_t a, uint8_t b, int rows) {
  switch (how % 4) {
    case 0: return {1, 1, 80, rows};
    case 1: return {1, 1, 80, rows - 2};
    case 2: return {1, 3, 80, rows};
    default: {
      int x1 = 1 + a % 80, y1 = 1 + b % rows;
      int x2 = x1 + (a / 80 + b) % (81 - x1), y2 = y1 + (a + b / 3) % (rows + 1 - y1);
      return {x1, y1, x2, y2};
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VANTOR_CONSOLE", "headless", 1);
  setenv("VANTOR_SPEAKER", "none", 1);
  rt::RuntimeInit();
  // Bells wait 250 ms; on the virtual clock that costs nothing.
  machine::UseVirtualClock(machine::LocalDateTime{});
  return 0;
}

// What every cell holds before a run; the run must leave it outside the window.
constexpr machine::Cell kFill{' ', 0x5A};

// The screen's row change counters when the fill was done: a row whose counter is the same
// was not touched by the run.
static uint64_t g_filled[machine::TextScreen::kMaxRows];
static bool Touched(int y) { return machine::Screen().RowChanges(y) != g_filled[y]; }

// Screen, cursor, attribute and parser state, to compare two runs. Only rows the run
// touched are read; a touched row that holds the fill again counts as unchanged, so two
// runs compare equal whatever way they got there.
static std::vector<uint8_t> Snapshot() {
  std::vector<uint8_t> v;
  machine::TextScreen& screen = machine::Screen();
  v.reserve(size_t(screen.Rows()) * 161 + 16);
  for (int y = 0; y < screen.Rows(); ++y) {
    if (!Touched(y)) continue;
    size_t at = v.size();
    bool fill = true;
    v.push_back(uint8_t(y));
    for (int x = 0; x < 80; ++x) {
      machine::Cell c = screen.Get(x, y);
      fill = fill && c == kFill;
      v.push_back(c.ch);
      v.push_back(c.attr);
    }
    if (fill) v.resize(at);
  }
  v.push_back(uint8_t(screen.CursorX()));
  v.push_back(uint8_t(screen.CursorY()));
  v.push_back(TextAttr);
  v.push_back(uint8_t(AnsiState));
  v.push_back(uint8_t(AnsiBold | AnsiBlink << 1 | AnsiReverse << 2));
  v.push_back(AnsiSavedX);
  v.push_back(AnsiSavedY);
  v.insert(v.end(), AnsiPending.Data(), AnsiPending.Data() + AnsiPending.Length());
  return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t mode = data[0], how = data[1], a = data[2], b = data[3], cur = data[4],
                cuts = data[5];
  data += 6;
  size -= 6;
  // A kilobyte holds every sequence cut at every place a write of up to 255 characters
  // cuts it; more only scrolls the window again, the most costly thing a run does.
  if (size > 1024) size = 1024;

  Window w{};
  int rows = 0;
  auto prepare = [&] {
    CrtTextMode((mode & 1) ? uint16_t(kCrtCO80 | kCrtFont8x8) : kCrtCO80);
    machine::TextScreen& screen = machine::Screen();
    rows = screen.Rows();
    screen.ScrollUp(0, 0, 79, rows - 1, 0, kFill.attr);
    w = PickWindow(how, a, b, rows);
    CrtWindow(w.x1, w.y1, w.x2, w.y2);
    FUZZ_CHECK(CrtWindowTop() == w.y1 && CrtWindowBottom() == w.y2);
    CrtGotoXY(1 + cur % (w.x2 - w.x1 + 1), 1 + (cur / 8) % (w.y2 - w.y1 + 1));
    TextAttr = uint8_t(mode ^ how);
    AnsiReset();
    AnsiBold = AnsiBlink = AnsiReverse = false;
    AnsiSavedX = 1;
    AnsiSavedY = 0;
    std::copy_n(screen.RowChangeCounts(), machine::TextScreen::kMaxRows, g_filled);
  };

  // Writes of 1 to 255 characters, so sequences are cut at many places.
  prepare();
  const int step = 1 + cuts % ShortStr::kMax;
  for (size_t at = 0; at < size; at += size_t(step)) {
    size_t n = size - at < size_t(step) ? size - at : size_t(step);
    AnsiWrite(ShortStr(std::string_view(reinterpret_cast<const char*>(data + at), n)));
  }

  machine::TextScreen& screen = machine::Screen();
  const int width = w.x2 - w.x1 + 1, height = w.y2 - w.y1 + 1;
  FUZZ_CHECK(int(AnsiState) <= int(AnsiParserState::InDigits));
  FUZZ_CHECK(AnsiPending.Length() <= kAnsiMaxPending);
  FUZZ_CHECK(AnsiParamCount >= 1 && AnsiParamCount <= kAnsiMaxParams);
  for (const AnsiParamSlot& p : AnsiParams) FUZZ_CHECK(p.DigitCount <= kAnsiMaxDigits);
  FUZZ_CHECK(screen.Rows() == rows);
  FUZZ_CHECK(CrtWindowTop() == w.y1 && CrtWindowBottom() == w.y2);
  FUZZ_CHECK(CrtWhereX() >= 1 && CrtWhereX() <= width);
  FUZZ_CHECK(CrtWhereY() >= 1 && CrtWhereY() <= height);
  FUZZ_CHECK(screen.CursorX() >= 0 && screen.CursorX() < 80);
  FUZZ_CHECK(screen.CursorY() >= 0 && screen.CursorY() < rows);
  for (int y = 0; y < rows; ++y) {
    if (!Touched(y)) continue;  // untouched since the fill
    for (int x = 0; x < 80; ++x) {
      bool inside = x + 1 >= w.x1 && x + 1 <= w.x2 && y + 1 >= w.y1 && y + 1 <= w.y2;
      if (!inside) FUZZ_CHECK(screen.Get(x, y) == kFill);
    }
  }

  const std::vector<uint8_t> written = Snapshot();
  prepare();
  for (size_t i = 0; i < size; ++i) AnsiWriteChar(char(data[i]));
  FUZZ_CHECK(Snapshot() == written);
  return 0;
}

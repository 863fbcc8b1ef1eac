// Checks of a model's own bookkeeping, made where its state changes: a broken one stops the
// program at once with the condition and its place, so a fuzzer or a test trips over the
// first wrong step instead of a symptom much later. They stay in every build, so each must
// cost no more than a few comparisons (or a short walk where the change itself is rare).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace machine {

[[noreturn]] inline void InvariantFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace machine

#define VANTOR_INVARIANT(cond) \
  ((cond) ? (void)0 : ::machine::InvariantFailed(#cond, __FILE__, __LINE__))

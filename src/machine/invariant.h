// Checks of a model's own bookkeeping, made where its state changes: a broken one stops the
// program at once with the condition and its place, so a fuzzer or a test trips over the
// first wrong step instead of a symptom much later. VANTOR_INVARIANT stays in every build
// and is for checks that cost a few comparisons; VANTOR_DEBUG_INVARIANT (walks and the
// like) only in builds without NDEBUG.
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

#ifdef NDEBUG
#define VANTOR_DEBUG_INVARIANT(cond) ((void)0)
#else
#define VANTOR_DEBUG_INVARIANT(cond) VANTOR_INVARIANT(cond)
#endif

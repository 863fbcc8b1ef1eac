// OUT_OF_LINE_WHEN_TRACED: for the small per-character helpers that fuzz/coverage_ignore.txt
// leaves out of coverage tracing. Inlined, a helper is traced as part of its caller, so in
// a traced build it stays a call of its own; elsewhere it inlines as usual.
#pragma once

#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define OUT_OF_LINE_WHEN_TRACED [[gnu::noinline]]
#endif
#endif
#ifndef OUT_OF_LINE_WHEN_TRACED
#define OUT_OF_LINE_WHEN_TRACED
#endif

#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every bench/*_bench program, then prints all
# their figures in one table: figure, value, target, baseline and whether the target is met.
#
#   tools/run_benches.sh
#   VANTOR_BENCH_BUILD_DIR=dir   build somewhere else than build-bench
#   VANTOR_BENCH_ONLY=name       run only that bench (e.g. ansi_emulator_bench)
#   VANTOR_BENCH_TIMEOUT=secs    longest time one bench may take (default 300)
#
# A bench reports a figure on a line of its own:
#   FIGURE <name> <value> <unit> [target <op><value>] [baseline <value>]
# with op one of < <= > >=. A bench that prints no FIGURE line is read for lines like
#   <what>: <value> <unit> ... (target <op> <value> ...)
# Every other line is shown in the bench's log and otherwise ignored. The exit status is 1
# when a bench fails or does not build, 0 otherwise (a missed target shows as MISS).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_BENCH_BUILD_DIR:-$root/build-bench}
limit=${VANTOR_BENCH_TIMEOUT:-300}
jobs=$(nproc 2>/dev/null || echo 2)

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && generator=()
if ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  echo "run_benches: configure failed" >&2
  exit 1
fi
rm -f "$build.configure.log"

shopt -s nullglob
names=()
for src in "$root"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  if [ -n "${VANTOR_BENCH_ONLY:-}" ] && [ "$name" != "$VANTOR_BENCH_ONLY" ]; then continue; fi
  names+=("$name")
done
[ ${#names[@]} -gt 0 ] || { echo "run_benches: no benches found" >&2; exit 1; }

logs=$build/bench-logs
mkdir -p "$logs"
status=0
# Some benches start the programs themselves; build those too.
if ! cmake --build "$build" -j"$jobs" --target keopager >"$logs/programs.build.log" 2>&1; then
  echo "run_benches: keopager does not build (see $logs/programs.build.log)" >&2
  status=1
fi
cmake --build "$build" -j"$jobs" --target pcehost >/dev/null 2>&1 || true

table=$logs/figures.txt
: >"$table"
for name in "${names[@]}"; do
  log=$logs/$name.log
  if ! cmake --build "$build" -j"$jobs" --target "$name" >"$log" 2>&1; then
    echo "$name: BUILD FAILED (see $log)" >&2
    printf '%s\t-\tbuild failed\t\t\t\t\n' "$name" >>"$table"
    status=1
    continue
  fi
  echo "running $name ..." >&2
  VANTOR_BUILD_DIR=$build timeout "$limit" "$build/bench/$name" >"$log" 2>&1
  rc=$?
  # One tab-separated row per figure: bench, figure, value, unit, target, baseline.
  awk -v bench="$name" '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    /^FIGURE[ \t]/ {
      n = split($0, f, /[ \t]+/)
      if (n < 4) next
      fig = f[2]; val = f[3]; unit = f[4]; tgt = ""; base = ""
      for (i = 5; i <= n; i++) {
        if (f[i] == "target" && i < n) { tgt = f[++i]; if (tgt ~ /^[<>]=?$/ && i < n) tgt = tgt f[++i] }
        else if (f[i] == "baseline" && i < n) base = f[++i]
      }
      printf "%s\t%s\t%s\t%s\t%s\t%s\n", bench, fig, val, unit, tgt, base
      figures++
      next
    }
    # Readable lines, kept only when the bench prints no FIGURE line at all.
    match($0, /^[^:]+: *[-+]?[0-9]+(\.[0-9]+)?/) {
      label = trim(substr($0, 1, index($0, ":") - 1))
      rest = substr($0, index($0, ":") + 1)
      match(rest, /[-+]?[0-9]+(\.[0-9]+)?/)
      val = substr(rest, RSTART, RLENGTH)
      after = substr(rest, RSTART + RLENGTH)
      unit = after; sub(/^ */, "", unit); sub(/[ ,(].*$/, "", unit)
      if (unit == "" || unit ~ /^[(]/) unit = "-"
      tgt = ""
      if (match(after, /target *[<>]=? *[-+]?[0-9]+(\.[0-9]+)?/)) {
        t = substr(after, RSTART + 6, RLENGTH - 6); gsub(/ /, "", t); tgt = t
      }
      gsub(/[ \t]+/, "_", label)
      legacy[++nl] = sprintf("%s\t%s\t%s\t%s\t%s\t", bench, label, val, unit, tgt)
    }
    END {
      if (!figures) for (i = 1; i <= nl; i++) print legacy[i]
    }' "$log" >>"$table"
  if [ $rc -ne 0 ]; then
    if [ $rc -eq 124 ]; then why="timed out after ${limit}s"; else why="exit $rc"; fi
    echo "$name: FAILED ($why); its output is in $log" >&2
    printf '%s\t-\tfailed: %s\t\t\t\n' "$name" "$why" >>"$table"
    status=1
  fi
done

# The table: a target is met when the value compares with it as stated.
awk -F'\t' '
  function met(v, t,   op, x) {
    if (t == "") return "-"
    if (v !~ /^[-+]?[0-9]+(\.[0-9]+)?$/) return "n/a"
    match(t, /^[<>]=?/); op = substr(t, 1, RLENGTH); x = substr(t, RLENGTH + 1) + 0; v += 0
    if (op == "<") return v < x ? "ok" : "MISS"
    if (op == "<=") return v <= x ? "ok" : "MISS"
    if (op == ">") return v > x ? "ok" : "MISS"
    if (op == ">=") return v >= x ? "ok" : "MISS"
    return "?"
  }
  BEGIN {
    fmt = "%-22s %-34s %14s %-8s %10s %10s  %s\n"
    printf fmt, "bench", "figure", "value", "unit", "target", "baseline", "met"
  }
  {
    if ($3 ~ /^(build failed|failed)/) { printf "%-22s %-34s %s\n", $1, "-", $3; next }
    printf fmt, $1, $2, $3, $4, ($5 == "" ? "-" : $5), ($6 == "" ? "-" : $6), met($3, $5)
  }' "$table"
exit $status

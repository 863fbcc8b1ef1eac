#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every fuzz/*_fuzz.cpp target for SECONDS each (default 60). A target starts from its
# seeds in fuzz/corpus/<name>/ when that folder exists and keeps what it finds in
# <build>/fuzz-corpus/<name>/. Exits non-zero when any target crashes, and names it.
#
#   tools/run_fuzz.sh [SECONDS]
#   VANTOR_FUZZ_BUILD_DIR=dir   build somewhere else than build-fuzz
#   VANTOR_FUZZ_ONLY=name,...   run only the targets of those names (e.g. ansi_emulator_fuzz)
#   VANTOR_FUZZ_WORKERS=n       n processes per target on its one corpus (default 1)
#   VANTOR_FUZZ_JOBS=n          n targets at a time (default 1)
#
# The summary gives each target's runs in total and its rate: inputs per second on one
# core (the runs of all its workers over their seconds).
set -uo pipefail

usage() {
  echo "usage: $0 [SECONDS]" >&2
  exit 2
}

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
[ $# -le 1 ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)

for tool in clang clang++ cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run_fuzz: $tool is not installed" >&2; exit 2; }
done
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# An existing build directory keeps its generator.
[ -f "$build/CMakeCache.txt" ] && generator=()

cmake -S "$root" -B "$build" "${generator[@]}" -DVANTOR_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; echo "run_fuzz: configure failed" >&2; exit 2; }
rm -f "$build.configure.log"

shopt -s nullglob
names=()
for src in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [ -n "${VANTOR_FUZZ_ONLY:-}" ] && [[ ",$VANTOR_FUZZ_ONLY," != *",$name,"* ]]; then continue; fi
  names+=("$name")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "run_fuzz: no fuzz targets found" >&2
  exit 2
fi

# Each target on its own, so one that does not build does not stop the others.
built=()
failed=()
for name in "${names[@]}"; do
  if cmake --build "$build" -j"$jobs" --target "$name" >"$build/$name.build.log" 2>&1; then
    built+=("$name")
    rm -f "$build/$name.build.log"
  else
    echo "$name: BUILD FAILED" >&2
    tail -30 "$build/$name.build.log" >&2
    failed+=("$name (build)")
  fi
done

logs=$build/fuzz-logs
artifacts=$build/fuzz-artifacts
mkdir -p "$logs" "$artifacts"

# A crash is reported, not hidden by the sanitizers' defaults.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# GNU time gives each worker's processor seconds.
timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f "%U %S" -o @OUT@)

workers=${VANTOR_FUZZ_WORKERS:-1}
parallel=${VANTOR_FUZZ_JOBS:-1}
[[ $workers =~ ^[1-9][0-9]*$ ]] || { echo "run_fuzz: VANTOR_FUZZ_WORKERS must be a number" >&2; exit 2; }
[[ $parallel =~ ^[1-9][0-9]*$ ]] || { echo "run_fuzz: VANTOR_FUZZ_JOBS must be a number" >&2; exit 2; }

# One target: its workers side by side on the shared corpus; the result line goes to
# $logs/$name.result as "rc runs rate corpus".
run_target() {
  local name=$1 bin=$build/fuzz/$1 corpus=$build/fuzz-corpus/$1 seeds=() pids=() w rc=0
  mkdir -p "$corpus"
  for d in "$root/fuzz/corpus/$name" "$root/fuzz/corpus/${name%_fuzz}"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  local start end
  start=$(date +%s.%N)
  for ((w = 1; w <= workers; w++)); do
    rm -f "$logs/$name.$w.cpu"
    "${timer[@]/@OUT@/$logs/$name.$w.cpu}" "$bin" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.$w.log" 2>&1 &
    pids+=($!)
  done
  for w in "${pids[@]}"; do wait "$w" || rc=$?; done
  end=$(date +%s.%N)
  local runs=0 n cpu=0 c
  for ((w = 1; w <= workers; w++)); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.$w.log" | tail -1)
    runs=$((runs + ${n:-0}))
    c=$(awk '{ s = $1 + $2 } END { print s + 0 }' "$logs/$name.$w.cpu" 2>/dev/null)
    cpu=$(awk -v a="$cpu" -v b="${c:-0}" 'BEGIN { print a + b }')
  done
  # Per core: over the processor time the workers got (a loaded machine shares its
  # cores), or over the wall time when that cannot be measured.
  local rate
  rate=$(awk -v r="$runs" -v s="$start" -v e="$end" -v w="$workers" -v c="$cpu" \
    'BEGIN { t = c > 0 ? c : (e - s) * w; printf "%d", (t > 0 ? r / t : 0) }')
  echo "$rc $runs $rate $(find "$corpus" -type f | wc -l)" >"$logs/$name.result"
}

printf 'fuzzing %d targets for %ss each, %d worker(s) per target, %d target(s) at a time\n' \
  "${#built[@]}" "$seconds" "$workers" "$parallel"
running=0
for name in "${built[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-26s %12s %10s %8s  %s\n' target "runs" "runs/s" corpus result
for name in "${built[@]}"; do
  read -r rc runs rate corp <"$logs/$name.result"
  if [ "$rc" -eq 0 ]; then
    printf '%-26s %12s %10s %8s  %s\n' "$name" "$runs" "$rate" "$corp" ok
  else
    printf '%-26s %12s %10s %8s  %s\n' "$name" "$runs" "$rate" "$corp" "CRASH (exit $rc)"
    failed+=("$name")
    for log in "$logs/$name".*.log; do
      grep -q "ERROR: libFuzzer\|==ERROR\|deadly signal\|_fuzz: " "$log" || continue
      artifact=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //')
      echo "---- $name: end of $log" >&2
      grep -v '^#[0-9]' "$log" | tail -40 >&2
      if grep -q '^Done [0-9]* runs' "$log"; then
        echo "---- $name crashed at exit, after its runs (static destructors and the like)" >&2
      elif [ -n "$artifact" ]; then
        echo "---- reproduce: $build/fuzz/$name $artifact" >&2
      fi
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run_fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run_fuzz: every target ran ${seconds}s without a crash"

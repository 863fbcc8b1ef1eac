#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every fuzz/*_fuzz.cpp target for SECONDS each (default 60). A target starts from its
# seeds in fuzz/corpus/<name>/ when that folder exists and keeps what it finds in
# <build>/fuzz-corpus/<name>/. Exits non-zero when any target crashes, and names it.
#
#   tools/run_fuzz.sh [SECONDS]
#   VANTOR_FUZZ_BUILD_DIR=dir   build somewhere else than build-fuzz
#   VANTOR_FUZZ_ONLY=name       run only the target of that name (e.g. ansi_emulator_fuzz)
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
  if [ -n "${VANTOR_FUZZ_ONLY:-}" ] && [ "$name" != "$VANTOR_FUZZ_ONLY" ]; then continue; fi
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

for name in "${built[@]}"; do
  bin=$build/fuzz/$name
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=()
  for d in "$root/fuzz/corpus/$name" "$root/fuzz/corpus/${name%_fuzz}"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  log=$logs/$name.log
  printf '%-28s %ss ... ' "$name" "$seconds"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "ok (${runs:-?} runs, $(find "$corpus" -type f | wc -l) in corpus)"
  else
    echo "CRASH (exit $rc)"
    failed+=("$name")
    artifact=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //')
    echo "---- $name: end of $log" >&2
    grep -v '^#[0-9]' "$log" | tail -40 >&2
    if grep -q '^Done [0-9]* runs' "$log"; then
      echo "---- $name crashed at exit, after its runs (static destructors and the like)" >&2
    elif [ -n "$artifact" ]; then
      echo "---- reproduce: $bin $artifact" >&2
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "run_fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run_fuzz: every target ran ${seconds}s without a crash"

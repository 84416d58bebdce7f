#!/bin/sh
# Builds the fuzz targets (clang, in their own build folder) and runs each of
# them for the given number of seconds, one after the other.
#
#   fuzz/run.sh <seconds> [target ...]    e.g. fuzz/run.sh 600 task_wire
#   fuzz/run.sh --check                   exits 0 when clang can build one
#
# The seeds of fuzz/corpus/<target> are only read; what a run finds goes to
# <build>/corpus/<target>, crashes to <build>/artifacts/. The build folder is
# $TESSARO_FUZZ_BUILD_DIR, else <TESSARO_BUILD_DIR or build>/fuzz. Exits 1
# when a target failed, 2 when the build did.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CXX="${TESSARO_FUZZ_CXX:-clang++}"
CC="${TESSARO_FUZZ_CC:-clang}"
# --check: whether the compiler can build a libFuzzer target at all.
if [ "${1:-}" = "--check" ]; then
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$dir/t.cpp"
  "$CXX" -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1
  exit $?
fi
BUILD="${TESSARO_FUZZ_BUILD_DIR:-${TESSARO_BUILD_DIR:-$ROOT/build}/fuzz}"
SECONDS_EACH="${1:?usage: fuzz/run.sh <seconds> [target ...]}"
shift
TARGETS="${*:-task_wire outcome_wire task_wire_3d outcome_wire_3d task_wire_process task_wire_rift outcome_wire_rift task_wire_package outcome_wire_package com_marshal com_frames job_stubs project_file registry}"

mkdir -p "$BUILD"
if [ ! -f "$BUILD/build.ninja" ]; then
  CC="$CC" CXX="$CXX" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DTESSARO_FUZZ=ON >"$BUILD.configure.log" 2>&1 || {
    cat "$BUILD.configure.log"
    exit 2
  }
fi
names=""
for t in $TARGETS; do names="$names fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${TESSARO_FUZZ_JOBS:-${TESSARO_JOBS:-$(nproc)}}" --target $names || exit 2

# The leak scan at a target's end reads dynamic TLS wrongly in older runtimes
# without this (see scripts/sanitize.sh).
export ASAN_OPTIONS="${ASAN_OPTIONS:-intercept_tls_get_addr=0}"
failed=""
for t in $TARGETS; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/artifacts"
  log="$BUILD/fuzz_$t.log"
  echo "fuzz_$t: ${SECONDS_EACH}s"
  if "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
       -artifact_prefix="$BUILD/artifacts/$t-" "$BUILD/corpus/$t" "$ROOT/fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$log" | tail -2 | tr '\n' ' '
    echo
  else
    tail -60 "$log"
    failed="$failed $t"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets failed:$failed (logs and inputs in $BUILD)"
  exit 1
fi

#!/bin/sh
# Builds everything that is missing and runs every test.
set -eu
ROOT="$(cd "$(dirname "$0")" && pwd)"
BUILD="${TESSARO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh"
# TESSARO_JOBS: the build's and the tests' parallel jobs (every processor
# unless set); the sanitizer and fuzz stages take it too.
JOBS="${TESSARO_JOBS:-$(nproc)}"
export TESSARO_JOBS="$JOBS"
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# A Russian locale (decimal comma) of our own, so the C-locale number tests
# always have something to prove themselves against.
if [ ! -d "$BUILD/locale/ru_RU.UTF-8" ] && command -v localedef >/dev/null 2>&1; then
  mkdir -p "$BUILD/locale"
  localedef -i ru_RU -f UTF-8 "$BUILD/locale/ru_RU.UTF-8" >/dev/null 2>&1 || true
fi
mkdir -p "$BUILD/test-tmp"
export LOCPATH="$BUILD/locale" LC_ALL=C.UTF-8 TESSARO_TEST_TMP="$BUILD/test-tmp"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
# The engines', the computation server's and the runtime's tests once more
# under AddressSanitizer and UBSan, in a build of their own ($BUILD/asan).
TESSARO_BUILD_DIR="$BUILD" "$ROOT/scripts/sanitize.sh"
# A short smoke run of every fuzz target (its own clang build in
# $BUILD/fuzz), when clang with libFuzzer is there.
if command -v clang++ >/dev/null 2>&1 && "$ROOT/fuzz/run.sh" --check >/dev/null 2>&1; then
  TESSARO_BUILD_DIR="$BUILD" "$ROOT/fuzz/run.sh" 3
else
  echo "fuzz smoke skipped: no clang++ with libFuzzer"
fi

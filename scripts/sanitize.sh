#!/bin/sh
# Builds the engine's, the computation server's and the runtime's tests with
# AddressSanitizer and UBSan, in a build of their own, and runs them: any
# report (a bad access, a leak, undefined behaviour) ends its program and so
# fails its test. The set is cmake/Sanitize.cmake's. The build folder is
# $TESSARO_ASAN_BUILD_DIR, else <TESSARO_BUILD_DIR or build>/asan.
#
# clang when there is one: its instrumented builds take two thirds of GCC's
# time (with -O0, see CMakeLists.txt). test.sh runs it after the main tests.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${TESSARO_ASAN_BUILD_DIR:-${TESSARO_BUILD_DIR:-$ROOT/build}/asan}"
JOBS="${TESSARO_ASAN_JOBS:-${TESSARO_JOBS:-$(nproc)}}"
# The test discovery after each link runs the programs too, so the options
# hold for the build as well as the tests.
# intercept_tls_get_addr=0: the runtime of clang up to 16 takes a dynamic TLS
# block (the thread_locals of the dlopen'ed module) that happens to start 16
# bytes into a page for the header older glibc put there, reads the block's
# bounds from the two words before it, and its leak scan then dies at exit on
# the garbage ("Tracer caught signal 11") after a test that passed. The blocks
# are heap blocks the thread's own vector points to, so the scan still reaches
# what they hold.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if [ ! -f "$BUILD/CMakeCache.txt" ] && command -v clang++ >/dev/null 2>&1; then
  export CC=clang CXX=clang++
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Tessaro -DTESSARO_ASAN=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tessaro_sanitize_tests
if [ ! -d "$BUILD/locale/ru_RU.UTF-8" ] && command -v localedef >/dev/null 2>&1; then
  mkdir -p "$BUILD/locale"
  localedef -i ru_RU -f UTF-8 "$BUILD/locale/ru_RU.UTF-8" >/dev/null 2>&1 || true
fi
mkdir -p "$BUILD/test-tmp"
export LOCPATH="$BUILD/locale" LC_ALL=C.UTF-8 TESSARO_TEST_TMP="$BUILD/test-tmp"
ctest --test-dir "$BUILD" -L '^sanitize$' --output-on-failure -j "$JOBS" --timeout 600

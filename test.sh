#!/bin/sh
# Builds everything that is missing and runs every test.
set -eu
ROOT="$(cd "$(dirname "$0")" && pwd)"
BUILD="${TESSARO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh"
JOBS="$(nproc)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600

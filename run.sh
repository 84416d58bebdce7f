#!/bin/sh
# Sets Tessaro up as an installer would and runs it: installs the missing
# Debian packages, builds what is missing, registers the computation server
# and the job-control server, then runs the Python example through both.
# Arguments, when given, go to the program `tessaro` instead.
set -eu
ROOT="$(cd "$(dirname "$0")" && pwd)"
BUILD="${TESSARO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
"$BUILD/server/regsvr/tessaro-regsvr" "$BUILD/server/module/libtessaro64.so"
"$BUILD/app/main/tessaro" /regserver
if [ "$#" -gt 0 ]; then
  exec "$BUILD/app/main/tessaro" "$@"
fi
PYTHONPATH="$BUILD/python" exec /usr/bin/python3 "$ROOT/python/examples/fit_points.py"

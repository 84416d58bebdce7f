#!/bin/sh
# Sets Tessaro up as an installer would and runs it: installs the missing
# Debian packages the deliverables need, builds what is missing of the
# deliverables (the tests, fuzz targets and benchmarks are ./test.sh's),
# registers the computation server and the job-control server, then opens
# the program's start screen. Where
# no display is available it says so and runs the Python example through
# both servers instead. Arguments, when given, go to the program `tessaro`.
set -eu
ROOT="$(cd "$(dirname "$0")" && pwd)"
BUILD="${TESSARO_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/deps.sh" --run
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
# The program (also the job-control server), the computation server module,
# its registration tool and the Python module.
cmake --build "$BUILD" -j "$(nproc)" --target tessaro tessaro64 tessaro_regsvr tessarix
"$BUILD/server/regsvr/tessaro-regsvr" "$BUILD/server/module/libtessaro64.so"
"$BUILD/app/main/tessaro" /regserver
if [ "$#" -gt 0 ]; then
  exec "$BUILD/app/main/tessaro" "$@"
fi
# A display: DISPLAY or WAYLAND_DISPLAY, or a Qt platform that needs none.
case "${QT_QPA_PLATFORM:-}" in
  ""|xcb*|wayland*) display="${DISPLAY:-}${WAYLAND_DISPLAY:-}" ;;
  *) display="$QT_QPA_PLATFORM" ;;
esac
if [ -n "$display" ]; then
  exec "$BUILD/app/main/tessaro"
fi
echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set), so no start screen:" \
     "running the Python example instead" >&2
PYTHONPATH="$BUILD/python" exec /usr/bin/python3 "$ROOT/python/examples/fit_points.py"

#!/bin/sh
# Installs the Debian packages Tessaro needs, when missing. With --run only
# those that configure the tree and build and run the deliverables (what
# ./run.sh needs); without it also those of the tests and benchmarks.
set -eu
# The program, the computation server, the registration tool and the Python
# module; GoogleTest too, because configuring the tree looks for it; lld, the
# linker the build takes when it is there.
RUN_PACKAGES="build-essential cmake ninja-build ccache pkg-config libsqlite3-dev libgmp-dev python3-dev
qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev libegl-dev fonts-dejavu-core xdg-utils
qt6-translations-l10n libgtest-dev libgmock-dev lld"
# The tests (virtual X server, pytest, a Russian locale, clang with its
# sanitizer and libFuzzer runtimes and the symbolizer for their reports) and
# the benchmarks' references.
TEST_PACKAGES="locales python3-pytest xvfb xauth openbox clang libclang-rt-dev llvm libsuitesparse-dev
libeigen3-dev libopenblas0-pthread libopenblas-pthread-dev"

case "${1:-}" in
  --run) PACKAGES="$RUN_PACKAGES" ;;
  "") PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing packages:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing

#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -eu
PACKAGES="build-essential cmake ninja-build ccache pkg-config libsqlite3-dev
libgtest-dev libgmock-dev libgmp-dev locales python3-dev python3-pytest
libsuitesparse-dev libeigen3-dev libopenblas0-pthread libopenblas-pthread-dev
qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev libegl-dev xvfb xauth fonts-dejavu-core
xdg-utils qt6-translations-l10n"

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

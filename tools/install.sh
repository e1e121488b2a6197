#!/usr/bin/env bash
# Builds Tarnix and installs it under PREFIX (default ~/.local): the program and its web
# module tarnix-web.so in their own application folder PREFIX/lib/tarnix, which updates
# replace, a link PREFIX/bin/tarnix, the desktop entry and the icons.
# Usage: tools/install.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-$HOME/.local}"
tools/install-deps.sh build run
tools/build-pages.sh
# A build folder of the install's own, with the release endpoint and key: a folder
# configured for tests (a loopback endpoint, a test key) would install a program that takes
# its updates from there.
build=build/install
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNIX_TESTS=OFF \
  -DTARNIX_BENCHMARKS=OFF -UTARNIX_UPDATE_ENDPOINT -UTARNIX_UPDATE_PUBKEY >/dev/null
cmake --build "$build"
cmake --install "$build" --strip --prefix "$prefix"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
echo "Tarnix is installed in $prefix/lib/tarnix; start it with $prefix/bin/tarnix."

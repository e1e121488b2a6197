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
cmake --preset default -DTARNIX_TESTS=OFF >/dev/null
cmake --build --preset default
cmake --install build/default --strip --prefix "$prefix"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" || true
echo "Tarnix is installed in $prefix/lib/tarnix; start it with $prefix/bin/tarnix."

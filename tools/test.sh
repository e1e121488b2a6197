#!/usr/bin/env bash
# Installs what is missing, builds Tarnix and runs every test.
# Usage: tools/test.sh [preset]   (preset: default, asan, tsan or fuzz; tsan builds and runs
# only the tests that run on real threads, fuzz only the fuzz targets' short fixed runs)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
# Compiled objects are shared between clones of the project on this machine: a fresh clone
# builds from the cache instead of from nothing.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
tools/install-deps.sh build run test
# The Node.js install-deps.sh may have put under its own prefix, for the pages' build and tests.
source tools/node-check.sh
use_installed_node
tools/build-pages.sh
cmake --preset "$preset" -DTARNIX_TESTS=ON >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j"$(nproc)"

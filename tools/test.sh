#!/usr/bin/env bash
# Installs what is missing, builds Tarnix and runs every test.
# Usage: tools/test.sh [preset]   (preset: default or asan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
tools/install-deps.sh build run test
[ -x tools/build-pages.sh ] && tools/build-pages.sh
cmake --preset "$preset" -DTARNIX_TESTS=ON >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j"$(nproc)"

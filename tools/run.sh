#!/usr/bin/env bash
# Installs what is missing, builds Tarnix and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build run
[ -x tools/build-pages.sh ] && tools/build-pages.sh
cmake --preset default -DTARNIX_TESTS=OFF >/dev/null
cmake --build --preset default
if [ ! -x build/default/tarnix ]; then
  echo "Tarnix is built; there is nothing to start yet."
  exit 0
fi
exec build/default/tarnix

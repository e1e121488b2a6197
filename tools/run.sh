#!/usr/bin/env bash
# Installs what is missing, builds Tarnix and starts it on the current X display, or on a
# virtual one (Xvfb, with its own D-Bus session) when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build run
# The Node.js install-deps.sh may have put under its own prefix, for the pages' build and tests.
source tools/node-check.sh
use_installed_node
tools/build-pages.sh
cmake --preset default -DTARNIX_TESTS=OFF >/dev/null
cmake --build --preset default
tarnix=build/default/tarnix

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$tarnix"
fi

scratch="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")" GDK_BACKEND=x11
echo "No X display: Tarnix runs on the virtual display $DISPLAY."
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  "$tarnix"
else
  dbus-run-session -- "$tarnix"
fi

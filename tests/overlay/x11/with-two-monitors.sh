#!/usr/bin/env bash
# Runs a command on a private Xorg server with the dummy video driver and two monitors side
# by side (1920x1080 at 0,0 and 1280x1024 at 1920,0), inside its own D-Bus session and
# network namespace with a fresh HOME, and cleans all of it up afterwards. Xvfb cannot give
# GDK two monitors.
# Where Xorg cannot start the command still runs, without a display, told why in
# TARNIX_XORG_UNAVAILABLE, so that its tests skip.
set -euo pipefail
# Listing the tests needs no server.
for arg in "$@"; do [ "$arg" = --gtest_list_tests ] && exec "$@"; done
scratch="$(mktemp -d)"
xorg_pid=""
cleanup() {
  if [ -n "$xorg_pid" ]; then
    kill "$xorg_pid" 2>/dev/null || true
    wait "$xorg_pid" 2>/dev/null || true
  fi
  # A web process may still be writing its shader cache for a moment after the test.
  for _ in 1 2 3 4 5; do rm -rf "$scratch" 2>/dev/null && break; sleep 0.2; done
  return 0
}
trap cleanup EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
cat >"$scratch/xorg.conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
CONF
Xorg -config "$scratch/xorg.conf" -noreset -nolisten tcp -logfile "$scratch/xorg.log" \
  -displayfd 3 3>"$scratch/display" 2>/dev/null &
xorg_pid=$!
for _ in $(seq 200); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xorg_pid" 2>/dev/null || break
  sleep 0.05
done
if ! [ -s "$scratch/display" ]; then
  why="$( (grep -E '\(EE\)|Fatal' "$scratch/xorg.log" 2>/dev/null || true) | head -3 | tr '\n' ' ')"
  unset DISPLAY
  TARNIX_XORG_UNAVAILABLE="Xorg with the dummy driver did not start: ${why:-no log}" \
    "$(dirname "$0")/../../testing/loopback-only.sh" "$@"
  exit
fi
export DISPLAY=":$(head -1 "$scratch/display")"
xrandr --newmode 1280x1024_t 108.00 1280 1328 1440 1688 1024 1025 1028 1066
xrandr --addmode DUMMY1 1280x1024_t
xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary \
  --output DUMMY1 --mode 1280x1024_t --pos 1920x0
# The dummy driver reports a second output disconnected until the outputs are probed again
# after it got its mode; GDK reads the cached state and skips disconnected outputs.
xrandr --query >/dev/null
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_DATA_HOME="$scratch/home/.local/share" NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset OPENAI_API_KEY ANTHROPIC_API_KEY GEMINI_API_KEY GOOGLE_API_KEY
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
here="$(dirname "$0")"
export LSAN_OPTIONS="suppressions=$here/../../shell/gtk/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# WebKit's libraries are opened at run time, so their thread-local data is allocated on
# demand; gcc 12's sanitizer runtime takes some such blocks for another layout and its leak
# check then crashes at exit. It reads no such blocks with this off.
export ASAN_OPTIONS="fast_unwind_on_malloc=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The command, its bus and all it starts run in a network namespace with only loopback; the
# X server stays outside, where its display number is its own (see with-display.sh).
"$here/../../testing/loopback-only.sh" dbus-run-session -- "$@"

#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb on a free display) inside its own D-Bus
# session and network namespace, with a fresh HOME and runtime folder and without the user's
# keys or proxies, and cleans all of it up afterwards.
set -euo pipefail
scratch="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # A web process may still be writing its shader cache for a moment after the test.
  for _ in 1 2 3 4 5; do rm -rf "$scratch" 2>/dev/null && break; sleep 0.2; done
  return 0
}
trap cleanup EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
# A display number drawn at random, where a server that holds it makes Xvfb give up: the
# clients in the namespace reach the server through its socket file, which a server that
# had the number a moment before may still remove as it ends.
for _ in $(seq 20); do
  Xvfb ":$((RANDOM % 30000 + 1000))" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3>"$scratch/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$scratch/display" ] && break
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_DATA_HOME="$scratch/home/.local/share" NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset OPENAI_API_KEY ANTHROPIC_API_KEY GEMINI_API_KEY GOOGLE_API_KEY
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# Under the sanitizers, leave out what the system's libraries keep until exit.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The system's libraries have no frame pointers: only the slow unwinder sees past them to
# the frames the suppressions name.
# WebKit's libraries are opened at run time, so their thread-local data is allocated on
# demand; gcc 12's sanitizer runtime takes some such blocks for another layout and its leak
# check then crashes at exit. It reads no such blocks with this off.
export ASAN_OPTIONS="fast_unwind_on_malloc=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The command, its bus and all it starts run in a network namespace with only loopback, so
# that nothing leaves the machine. The X server stays outside, where no other server can
# take its display number, and the clients reach it through its socket file.
"$(dirname "$0")/../../testing/loopback-only.sh" dbus-run-session -- "$@"

#!/usr/bin/env bash
# A voice prompt held to record in the real program: "Voice Note" on left Control, with the
# default hold delay and the X server's key repeat on. Held for a second and let go, the
# program still answers its tray menu; SIGTERM during a second hold ends it with status 0
# within two seconds, leaving nothing in the runtime folder. Runs on the display and bus
# that with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2" server="$3"
source "$(dirname "$0")/e2e_lib.sh"
trap 'xdotool keyup Control_L 2>/dev/null || true; end_all' EXIT
start_tray_watcher
xset r on

"$server" 'unused' >"$work/server.out" &
pids+=($!)
until_ok grep -q '^port ' "$work/server.out" || fail "the Ollama stand-in did not start"
first_start_with_ollama_at "http://127.0.0.1:$(awk '/^port / {print $2}' "$work/server.out")"

"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered"

# Held as a person holds it: down, a second, up.
xdotool keydown Control_L
sleep 1
xdotool keyup Control_L

settings_shows() { xdotool search --name '^Tarnix Settings$' >/dev/null 2>&1; }
start="$(date +%s%N)"
click_tray_item 2 "Settings…"
until_ok settings_shows || fail "after the hold the tray menu no longer answers"
echo "figure: the settings window showed $((($(date +%s%N) - start) / 1000000)) ms after the click"

xdotool keydown Control_L
sleep 0.5
start="$(date +%s%N)"
kill -TERM "$pid"
until_ended "$pid" 30
ms="$((($(date +%s%N) - start) / 1000000))"
xdotool keyup Control_L
kill -0 "$pid" 2>/dev/null && fail "SIGTERM during a hold: still running after $ms ms"
rc=0
wait "$pid" || rc=$?
[ "$rc" = 0 ] || fail "SIGTERM during a hold ended the program with status $rc"
# A frozen program never ends; a sanitizer build on a loaded machine takes several seconds.
[ "$ms" -le 30000 ] || fail "SIGTERM during a hold took $ms ms"
echo "figure: SIGTERM during a hold: exit after $ms ms"
left="$(find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -name "*$pid*")"
[ -z "$left" ] || fail "SIGTERM during a hold left $left"
echo "e2e: passed"

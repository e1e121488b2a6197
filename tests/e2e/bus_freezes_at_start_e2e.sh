#!/usr/bin/env bash
# A real session bus (a dbus-daemon of its own for each case) that freezes a moment after
# the program starts, while GTK, WebKit and the tray make their first calls to it. At each
# moment of the table the overlay's web process still starts, and SIGTERM ends the program
# within the exit's bound. Runs on the display that with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2"
source "$(dirname "$0")/e2e_lib.sh"
daemon=""
# A stopped bus daemon would outlive the test.
trap '[ -z "$daemon" ] || kill -CONT "$daemon" 2>/dev/null; end_all' EXIT
# As on a user's desktop: GTK's accessibility bridge is loaded and asks the bus too.
unset NO_AT_BRIDGE

# Bounds for a hang, not speeds (a loaded machine takes seconds): one bus call may wait
# 1.5 s, the exit's clean-up 6 s; the bus library's own time-out for a call is 25 s, which
# a call made as the bus froze would wait for.
exit_bound_ms=9000
web_process_bound_s=22
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
failed=""

# Case $1: the bus freezes $1 seconds after the start.
freeze_after() {
  local bus="unix:path=$work/bus-$1" started start ms web="none" rc=0
  dbus-daemon --session --nofork --nopidfile --address="$bus" --print-address=1 \
    >"$work/bus-$1.out" 2>"$work/bus-$1.err" &
  daemon=$!
  pids+=("$daemon")
  until_ok grep -qs unix "$work/bus-$1.out" || fail "the bus daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS="$bus"
  start_tray_watcher
  started="$(now_ms)"
  "$tarnix" 2>"$work/tarnix-$1.err" &
  pid=$!
  pids+=("$pid")
  sleep "$1"
  kill -STOP "$daemon"
  local end=$((SECONDS + web_process_bound_s))
  while ((SECONDS < end)); do
    pgrep -P "$pid" -f WebKitWebProcess >/dev/null && web="$(($(now_ms) - started))" && break
    sleep 0.1
  done
  start="$(now_ms)"
  kill -TERM "$pid"
  until_ended "$pid" 40
  ms="$(($(now_ms) - start))"
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  wait "$pid" || rc=$?
  kill -CONT "$daemon"
  kill "$watcher" "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  daemon=""
  echo "figure: bus frozen ${1} s after the start: web process ${web} ms after the start," \
    "SIGTERM to exit ${ms} ms, status $rc"
  [ "$web" != none ] || sed 's/^/  its standard error: /' "$work/tarnix-$1.err" | tail -5
  [ "$web" != none ] || failed+=" no web process within ${web_process_bound_s} s when frozen at $1 s;"
  [ "$ms" -le "$exit_bound_ms" ] || failed+=" SIGTERM took $ms ms when frozen at $1 s;"
  [ "$rc" = 0 ] || failed+=" status $rc when frozen at $1 s;"
}

for moment in 0.1 0.3 0.5 0.8 1.2 2; do freeze_after "$moment"; done
[ -z "$failed" ] || fail "$failed"
echo "e2e: passed"

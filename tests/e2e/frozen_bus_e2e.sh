#!/usr/bin/env bash
# A session bus that accepts connections and never answers. First a bus frozen before the
# start: the program starts as it does without a bus (its tray icon docks in an X system
# tray), says so in one line, a second start finds it by its lock and ends, and
# SIGTERM ends it within the exit's bound. Then a bus that freezes while the program runs: a
# second start still ends, and SIGTERM still ends the program within the bound. Runs on the
# display and bus that with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2"
source "$(dirname "$0")/e2e_lib.sh"
daemon=""
# A stopped bus daemon would outlive the test's session.
trap '[ -z "$daemon" ] || kill -CONT "$daemon" 2>/dev/null; end_all' EXIT

# Bounds for a hang, not speeds (a loaded machine takes seconds): the bus's own timeout for a
# call is 25 s, and a program waiting on the bus never shows its tray at all.
exit_bound_ms=15000
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"

docked="$work/docked"
: >"$docked"
"$helper" tray "$docked" >"$work/tray.out" &
pids+=($!)
until_ok grep -q ready "$work/tray.out" || fail "the system tray stand-in did not start"
"$helper" frozen-bus "$work/frozen" >"$work/frozen.out" &
pids+=($!)
until_ok grep -q ready "$work/frozen.out" || fail "the frozen bus stand-in did not start"
frozen="unix:path=$work/frozen"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# SIGTERM to $pid: it ends with 0 within the exit's bound.
terminate_within_bound() {
  local start ms rc=0
  start="$(now_ms)"
  kill -TERM "$pid"
  until_ended "$pid" 30
  ms="$(($(now_ms) - start))"
  kill -0 "$pid" 2>/dev/null && fail "SIGTERM $1: still running after $ms ms"
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "SIGTERM $1 ended the program with status $rc"
  echo "figure: SIGTERM $1: exit after $ms ms"
  [ "$ms" -le "$exit_bound_ms" ] || fail "SIGTERM $1 took $ms ms"
}
# A second start ends within the bound of a hang with "Tarnix is already running".
second_start_ends() {
  local rc=0 start
  start="$(now_ms)"
  DBUS_SESSION_BUS_ADDRESS="$frozen" timeout 30 "$tarnix" 2>"$work/again.err" || rc=$?
  echo "figure: a second start $1: ended after $(($(now_ms) - start)) ms"
  [ "$rc" = 0 ] && grep -qx "Tarnix is already running" "$work/again.err" ||
    fail "a second start $1 ended with $rc: $(cat "$work/again.err")"
}

# --- frozen before the start ---
start="$(now_ms)"
DBUS_SESSION_BUS_ADDRESS="$frozen" "$tarnix" 2>"$work/first.err" &
pid=$!
pids+=("$pid")
until_ok grep -q docked "$docked" || fail "no tray icon docked: $(cat "$work/first.err")"
ms="$(($(now_ms) - start))"
echo "figure: start to the tray icon docked, with a frozen bus: $ms ms"
# The tray's libraries add their own warnings, as they do where there is no bus at all.
said="$(grep -c '^tarnix: .*session bus' "$work/first.err" || true)"
[ "$said" = 1 ] || fail "not one line of ours about the bus on standard error: $(cat "$work/first.err")"
second_start_ends "against the frozen bus"
terminate_within_bound "with a frozen bus"

# --- frozen after the start ---
start_tray_watcher
"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered on the answering bus"
# Started: its overlay pages load in a web process. (GTK and WebKit ask the bus once on
# their own, without our bound, while the first view is made.)
overlay_loaded() { pgrep -P "$pid" -f WebKitWebProcess >/dev/null; }
until_ok overlay_loaded || fail "no web process for the overlay"
sleep 1
frozen="$DBUS_SESSION_BUS_ADDRESS"
daemon="$(pgrep -x dbus-daemon -P "$(ps -o ppid= $$ | tr -d ' ')" || true)"
[ -n "$daemon" ] || fail "no bus daemon found to freeze"
kill -STOP "$daemon"
second_start_ends "after the bus froze"
terminate_within_bound "after the bus froze"
kill -CONT "$daemon"
echo "e2e: passed"

#!/usr/bin/env bash
# SIGHUP (the terminal that started the program closed), SIGINT and SIGTERM each take the
# program's one way out, as "Quit Tarnix" does. Before each, the clipboard holds a text that
# the program put there: a prompt's run puts the user's own text back on the clipboard
# afterwards, and the program owns it. With a clipboard manager running, each signal ends the
# program with 0 within the exit's bound, the manager holds the text afterwards and the
# program's folder in the runtime folder is gone. Runs on the display and bus that
# with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4" manager="$5"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

"$manager" >"$work/manager.out" &
pids+=($!)
until_ok grep -q '^ready' "$work/manager.out" || fail "the clipboard manager stand-in did not start"

reply='The text, fixed.'
start_vendor_stand_in server "$server" "$reply"
first_start_with_ollama_at "http://127.0.0.1:$port"

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
clipboard_holds() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
replaced() { [ "$(field_text)" = "$reply" ]; }

runs=0
for signal in HUP INT TERM; do
  runs=$((runs + 1))
  users_text="what the user copied before SIG$signal"
  printf '%s' "$users_text" | xclip -selection clipboard -quiet 2>/dev/null &
  seed=$!
  pids+=("$seed")
  until_ok clipboard_holds "$users_text" || fail "xclip did not take the clipboard"

  "$tarnix" &
  pid=$!
  pids+=("$pid")
  until_ok registered "$((runs + 1))" || fail "no tray icon registered before SIG$signal"
  start_text_window_with_selection 'teh text'
  press_fix_grammar "$work/server.out" "$runs"
  until_ok replaced || fail "the field holds \"$(field_text)\", not the reply"
  # The run took the clipboard from xclip and put the user's text back: the program owns it.
  until_ok bash -c "! kill -0 $seed 2>/dev/null" || fail "xclip kept the clipboard"
  until_ok clipboard_holds "$users_text" || fail "the user's text did not come back"

  start="$(date +%s%N)"
  kill "-$signal" "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  ms="$((($(date +%s%N) - start) / 1000000))"
  kill -0 "$pid" 2>/dev/null && fail "SIG$signal: still running after $ms ms"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "SIG$signal ended the program with status $rc"
  echo "figure: SIG$signal to the end of the program: $ms ms"
  until_ok grep -qx "kept $(hex "$users_text")" "$work/manager.out" ||
    fail "after SIG$signal the manager holds: $(tail -1 "$work/manager.out")"
  clipboard_holds "$users_text" || fail "after SIG$signal the clipboard lost the user's text"
  [ ! -e "$XDG_RUNTIME_DIR/tarnix-$pid" ] || fail "SIG$signal left $XDG_RUNTIME_DIR/tarnix-$pid"
  kill "$TEXT_PID" 2>/dev/null || true
  wait "$TEXT_PID" 2>/dev/null || true
done
echo "e2e: passed"

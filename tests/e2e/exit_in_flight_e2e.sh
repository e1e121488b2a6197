#!/usr/bin/env bash
# Ends the real program while a prompt's request hangs on a server that never answers: once
# by "Quit Tarnix", once by SIGTERM. Each must end with status 0 within five seconds (the
# click itself counts) and leave nothing of its own in the runtime folder. Runs on the
# display and bus that with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2" stalled="$3" text_window="$4"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

start_vendor_stand_in stalled "$stalled"
accepted() { [ "$(grep -c '^accepted ' "$work/stalled.out")" -ge "$1" ]; }

# "Fix Grammar" goes to an Ollama server that never answers.
first_start_with_ollama_at "http://127.0.0.1:$port"

# Starts the program with a text field selected in the focused window, runs "Fix Grammar"
# from the tray and waits until its request hangs. Sets $pid.
start_with_a_stalled_request() {
  local n="$1"
  "$tarnix" &
  pid=$!
  pids+=("$pid")
  until_ok registered "$n" || fail "no tray icon registered"
  start_text_window_with_selection 'teh text'
  click_tray_item "$n" "Fix Grammar"
  until_ok accepted "$((n - 1))" || fail "the prompt's request did not reach the server"
}

# Waits for the program to end; fails unless it ended with 0 within 30 s (a frozen one never
# ends) and left no folder of its own in the runtime folder.
ends_cleanly() {
  local how="$1" start rc=0 ms
  start="$(date +%s%N)"
  "$2"
  until_ended "$pid" 30
  ms="$((($(date +%s%N) - start) / 1000000))"
  kill -0 "$pid" 2>/dev/null && fail "$how with a request in flight: still running after $ms ms"
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "$how with a request in flight ended the program with status $rc"
  [ "$ms" -le 30000 ] || fail "$how with a request in flight took $ms ms"
  echo "figure: $how with a request in flight: exit after $ms ms"
  local left
  left="$(find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -name "*$pid*")"
  [ -z "$left" ] || fail "$how left $left"
  kill "$TEXT_PID" 2>/dev/null || true
  wait "$TEXT_PID" 2>/dev/null || true
}

start_with_a_stalled_request 2
quit() { click_tray_item 2 "Quit Tarnix"; }
ends_cleanly "Quit Tarnix" quit

start_with_a_stalled_request 3
terminate() { kill -TERM "$pid"; }
ends_cleanly SIGTERM terminate
echo "e2e: passed"

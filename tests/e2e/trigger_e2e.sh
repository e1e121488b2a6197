#!/usr/bin/env bash
# The whole trigger road: the real program in a fresh HOME, "Fix Grammar" (a text prompt on
# Control+Alt+T that pastes its reply) sent to a loopback Ollama stand-in, and a text field
# with its text selected in the focused window. Pressing the hotkey replaces the selection
# with the reply and writes the history entry. Runs on the display and bus that
# with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

reply='The text, fixed.'
"$server" "$reply" >"$work/server.out" &
pids+=($!)
until_ok grep -q '^port ' "$work/server.out" || fail "the Ollama stand-in did not start"
port="$(awk '/^port / {print $2}' "$work/server.out")"
first_start_with_ollama_at "http://127.0.0.1:$port"

"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered"
start_text_window_with_selection 'teh text'
# Under a loaded sanitizer build the first press can come while the program is still
# starting; one more press after a quiet while, never a second run (the engine is busy).
asked() { grep -q '^request ' "$work/server.out"; }
xdotool key ctrl+alt+t
for _ in $(seq 100); do asked && break; sleep 0.1; done
asked || xdotool key ctrl+alt+t

# The field's text; the window also reports every key it was sent.
field_text() {
  local line
  echo get >&"${TEXT[1]}"
  while read -r -t 30 line <&"${TEXT[0]}"; do
    [[ "$line" == text* ]] && break
  done
  xxd -r -p <<<"${line#text}"
}
replaced() { [ "$(field_text)" = "$reply" ]; }
until_ok replaced || fail "the field holds \"$(field_text)\", not the reply; the server saw: $(cat "$work/server.out")"
grep -q '^request /api/generate .*teh text' "$work/server.out" ||
  fail "the selection did not reach the server: $(cat "$work/server.out")"

history="$HOME/.tarnix/history.json"
written() { [ -f "$history" ] && [ "$(jq length "$history")" = 1 ]; }
until_ok written || fail "no history entry: $(cat "$history" 2>/dev/null)"
entry="$(jq -c '.[0] | {inputText, outputText}' "$history")"
[ "$entry" = "$(jq -cn --arg r "$reply" '{inputText: "teh text", outputText: $r}')" ] ||
  fail "the history entry is $(jq -c '.[0]' "$history")"

click_tray_item 2 "Quit Tarnix"
wait "$pid" || fail "\"Quit Tarnix\" did not end the program cleanly"
echo "e2e: passed"

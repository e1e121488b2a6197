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
reply='The text, fixed.'
start_with_ollama_replying "$reply"
start_text_window_with_selection 'teh text'
press_fix_grammar "$work/server.out" 1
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

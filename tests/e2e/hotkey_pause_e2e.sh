#!/usr/bin/env bash
# A settings window with the keyboard focus takes the keys typed into it: the hotkey of
# "Fix Grammar" (Control+Alt+T) pressed there runs nothing, and once another application
# has the focus again the same keys run the prompt. Runs on the display and bus that
# with-display.sh made.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
reply='The text, fixed.'
start_with_ollama_replying "$reply"
until_ok "$helper" grabbed t || fail "Control+Alt+T was never grabbed"
start_text_window_with_selection 'teh text'
text_window_id="$(xdotool getwindowfocus)"

# Starting the program again opens the settings window; without a window manager nobody
# gives it the focus, so the test does.
"$tarnix"
settings="$(xdotool search --sync --name '^Tarnix Settings$' | head -1)"
xdotool windowfocus --sync "$settings"
released() { ! "$helper" grabbed t; }
until_ok released || fail "Control+Alt+T stayed grabbed while the settings window had the focus"
xdotool key ctrl+alt+t

xdotool windowfocus --sync "$text_window_id"
until_ok "$helper" grabbed t || fail "Control+Alt+T was not grabbed again after the focus left"
press_fix_grammar "$work/server.out" 1
replaced() { [ "$(field_text)" = "$reply" ]; }
until_ok replaced || fail "the field holds \"$(field_text)\"; the server saw: $(cat "$work/server.out")"
[ "$(grep -c '^request ' "$work/server.out")" = 1 ] ||
  fail "the keys pressed in the settings window ran the prompt: $(cat "$work/server.out")"

click_tray_item 2 "Quit Tarnix"
wait "$pid" || fail "\"Quit Tarnix\" did not end the program cleanly"
echo "e2e: passed"

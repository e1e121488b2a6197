#!/usr/bin/env bash
# The hotkey recorder of the real settings window with the Super keys pressed for real
# (xdotool on the X server, key repeat on, the keys held past its delay): Super+Shift+K is
# stored as Command+Shift+K, Super alone as Command alone, never as Shift+K.
set -euo pipefail
tarnix="$1" helper="$2" wd="$3"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
start_tray_watcher
python3 "$(dirname "$0")/settings_data.py" "$HOME/.tarnix" --prompts 4 --short
prompts="$HOME/.tarnix/prompts.json"
first="$(jq -r '.[0].name' "$prompts")"

start_driven_program
until_ok registered 1 || fail "no tray icon registered"
"$wd" click "//div[contains(@class,'card-header')][.//span[@class='card-name-text' and text()='$first']]" >/dev/null
focus_window_titled 'Tarnix Settings'
xset r on
hotkey() { jq -c '.[0].hotkey' "$prompts"; }
# Records what the keys $@ (xdotool commands) give, and waits for prompts.json to hold $1.
record() {
  local expected="$1"
  shift
  "$wd" click "$(in_open_card "//button[contains(@class,'recorder-btn')]")" >/dev/null
  "$wd" find "$(in_open_card "//span[text()='Press shortcut…']")" >/dev/null
  xdotool "$@"
  stored() { [ "$(hotkey)" = "$expected" ]; }
  until_ok stored || fail "after xdotool $*, the hotkey is $(hotkey), not $expected"
}
# Command 0x100000 + Shift 0x20000, key K (40).
record '{"keyCode":40,"modifiers":1179648}' \
  keydown Super_L sleep 0.8 keydown Shift_L sleep 0.8 key k keyup Shift_L keyup Super_L
# Left Command alone is 55; the right one 54. (By its key code: for the key sym Super_R,
# xdotool presses Super_L with it.)
record '{"keyCode":55,"modifiers":0}' keydown Super_L sleep 0.8 keyup Super_L
record '{"keyCode":54,"modifiers":0}' keydown 134 keyup 134
# The card shows what was stored.
caps="$("$wd" text "$(in_open_card "//button[contains(@class,'recorder-btn')]")")"
[ "$caps" = '⌘' ] || fail "the recorder shows \"$caps\""

quit_driven_program 1
echo "e2e: passed"

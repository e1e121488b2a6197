#!/usr/bin/env bash
# The Prompts tab of the real settings window, driven through WebKitWebDriver: "Fix
# Grammar" renamed and given a new hotkey recorded from real key presses. prompts.json then
# holds exactly that change, the tray menu shows the new name, and in a GTK text field the
# new hotkey runs the prompt against a loopback Ollama while the old one runs nothing.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4" wd="$5"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
reply='The text, fixed.'
first_start_with_ollama_replying "$reply"
prompts="$HOME/.tarnix/prompts.json"
# Renamed, and on Control+Alt+Y (key code 16) in place of Control+Alt+T (17), the first
# hotkey in the file.
sed -e 's/"name": "Fix Grammar"/"name": "Fix My Grammar"/' \
  -e '0,/"keyCode": 17,/s//"keyCode": 16,/' "$prompts" >"$work/expected.json"

start_driven_program
until_ok registered 2 || fail "no tray icon registered"
"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='Prompts']" >/dev/null
"$wd" click "//div[contains(@class,'card-header')][.//span[@class='card-name-text' and text()='Fix Grammar']]" >/dev/null
# The keys typed into the window reach its page, not the hotkeys.
focus_window_titled 'Tarnix Settings'
released() { ! "$helper" grabbed t; }
until_ok released || fail "the hotkeys were not paused while the settings window had the focus"
name="$(in_open_card "//input[@placeholder='Prompt name']")"
"$wd" clear "$name"
"$wd" type "$name" 'Fix My Grammar'
"$wd" click "$(in_open_card "//button[contains(@class,'recorder-btn')]")"
"$wd" find "$(in_open_card "//span[text()='Press shortcut…']")" >/dev/null
# Recorded as people press it: the modifiers held past the key repeat delay, then the key.
xset r on
xdotool keydown Control_L keydown Alt_L
sleep 1
xdotool key y keyup Alt_L keyup Control_L
saved() { cmp -s "$prompts" "$work/expected.json"; }
until_ok saved || fail "prompts.json is not as expected: $(diff "$work/expected.json" "$prompts")"
until_ok tray_menu_has 2 'Fix My Grammar' || fail "the tray menu lacks the new name: $layout"

start_text_window_with_selection 'teh text'
until_ok "$helper" grabbed y || fail "Control+Alt+Y was not grabbed once the focus left"
"$helper" grabbed t && fail "Control+Alt+T is still grabbed"
xdotool key ctrl+alt+t
press_until_asked ctrl+alt+y "$work/server.out" 1
replaced() { [ "$(field_text)" = "$reply" ]; }
until_ok replaced || fail "the field holds \"$(field_text)\"; the server saw: $(cat "$work/server.out")"
[ "$(grep -c '^request ' "$work/server.out")" = 1 ] ||
  fail "the old hotkey still ran the prompt: $(cat "$work/server.out")"

quit_driven_program 2
echo "e2e: passed"

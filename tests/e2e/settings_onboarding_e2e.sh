#!/usr/bin/env bash
# A first start of the real program, its onboarding window driven through WebKitWebDriver:
# the four steps in order, then "Finish", which writes onboarding.json and closes the window
# while the program runs on.
set -euo pipefail
tarnix="$1" helper="$2" wd="$3"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
start_tray_watcher

start_driven_program
until_ok registered 1 || fail "no tray icon registered"
for step in 'Welcome to Tarnix' 'Microphone' 'API Keys' 'Launch at Login'; do
  "$wd" find "//h1[text()='$step']" >/dev/null || fail "the onboarding has no step \"$step\""
  [ "$step" = 'Launch at Login' ] || "$wd" click "//button[normalize-space()='Continue']"
done
# The window closes while the click is answered.
finished="$("$wd" click "//button[normalize-space()='Finish']" 2>&1)" ||
  grep -q 'no such window' <<<"$finished" || fail "\"Finish\": $finished"
onboarding="$HOME/.tarnix/onboarding.json"
written() { [ -f "$onboarding" ] && [ "$(jq -c . "$onboarding")" = '{"completed":true}' ]; }
until_ok written || fail "onboarding.json holds $(cat "$onboarding" 2>/dev/null)"
closed() { ! xdotool search --onlyvisible --name '^Welcome to Tarnix$' >/dev/null; }
until_ok closed || fail "the onboarding window stayed open"

quit_driven_program 1
echo "e2e: passed"

#!/usr/bin/env bash
# The General and History tabs of the real settings window, driven through WebKitWebDriver:
# an OpenAI key saved there reaches credentials.json (mode 0600) and the ⚠ leaves the card of
# the OpenAI prompt; "Clear All" empties history.json, which a run of "Fix Grammar" filled.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4" wd="$5"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
reply='The text, fixed.'
first_start_with_ollama_replying "$reply"
# Voice Note stays with OpenAI, which has no key yet.
jq -e '.[] | select(.name == "Voice Note")' "$HOME/.tarnix/prompts.json" >/dev/null
tmp="$(jq '(.[] | select(.name == "Voice Note") | .provider) = "openai"' "$HOME/.tarnix/prompts.json")"
printf '%s\n' "$tmp" >"$HOME/.tarnix/prompts.json"

start_driven_program
until_ok registered 2 || fail "no tray icon registered"
start_text_window_with_selection 'teh text'
press_fix_grammar "$work/server.out" 1
history="$HOME/.tarnix/history.json"
filled() { [ -f "$history" ] && [ "$(jq length "$history")" = 1 ]; }
until_ok filled || fail "no history entry to clear: $(cat "$history" 2>/dev/null)"

warning="//section[.//span[@class='card-name-text' and text()='Voice Note']]//span[@class='no-key']"
"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='Prompts']" >/dev/null
"$wd" find "$warning" >/dev/null || fail "no ⚠ on the card of a prompt without its key"
"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='General']" >/dev/null
"$wd" type "//input[@id='api-key-openai']" 'sk-test-e2e'
"$wd" click "//input[@id='api-key-openai']/following-sibling::button[text()='Save']"
credentials="$HOME/.tarnix/credentials.json"
stored() { [ -f "$credentials" ] && grep -q 'sk-test-e2e' "$credentials"; }
until_ok stored || fail "credentials.json holds $(cat "$credentials" 2>/dev/null)"
[ "$(stat -c %a "$credentials")" = 600 ] || fail "credentials.json has mode $(stat -c %a "$credentials")"
"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='Prompts']" >/dev/null
gone() { [ "$("$wd" exec "return document.evaluate(\"count($warning)\", document, null, XPathResult.NUMBER_TYPE, null).numberValue")" = 0 ]; }
until_ok gone || fail "the ⚠ stayed although the key is saved"

"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='History']" >/dev/null
"$wd" click "//button[text()='Clear All']"
emptied() { [ "$(jq -c . "$history")" = '[]' ]; }
until_ok emptied || fail "history.json holds $(cat "$history")"

quit_driven_program 2
echo "e2e: passed"

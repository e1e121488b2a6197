#!/usr/bin/env bash
# The real settings window over a data folder that turns read-only while the program runs (a
# read-only bind mount; ctest gives the script a mount namespace of its own): a renamed
# prompt and a new API key are refused with their reasons beside them, and the typed texts
# stay in their fields, marked as not saved. Once the folder can be written again, the next
# save, of another prompt, stores the name that was typed.
set -euo pipefail
tarnix="$1" helper="$2" wd="$3"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
start_tray_watcher
data="$HOME/.tarnix"
python3 "$(dirname "$0")/settings_data.py" "$data" --prompts 4 --short
prompts="$data/prompts.json"
first="$(jq -r '.[0].name' "$prompts")"
second="$(jq -r '.[1].name' "$prompts")"

start_driven_program
until_ok registered 1 || fail "no tray icon registered"
cp "$prompts" "$work/prompts-before.json"
mount --bind "$data" "$data"
mount -o remount,bind,ro "$data"

# What the page shows, read in the page.
shown() { "$wd" exec "return $1" | jq -r .; }
name_field="document.querySelector('section.expanded input[placeholder=\"Prompt name\"]')"

"$wd" click "//div[contains(@class,'card-header')][.//span[@class='card-name-text' and text()='$first']]" >/dev/null
name="$(in_open_card "//input[@placeholder='Prompt name']")"
"$wd" clear "$name"
"$wd" type "$name" 'Typed While Read-Only'
refused_prompt() { [ "$("$wd" text "$(in_open_card "//p[@role='alert']")")" = 'Could not save prompts: Read-only file system' ]; }
until_ok refused_prompt || fail "the card says \"$("$wd" text "$(in_open_card "//p[@role='alert']")")\""
[ "$(shown "$name_field.value")" = 'Typed While Read-Only' ] || fail "the name field holds \"$(shown "$name_field.value")\""
[ "$(shown "$name_field.getAttribute('aria-invalid')")" = true ] || fail "the name field is not marked as not saved"
cmp -s "$prompts" "$work/prompts-before.json" || fail "prompts.json changed on a read-only folder"

"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='General']" >/dev/null
"$wd" type "//input[@id='api-key-openai']" 'sk-read-only'
"$wd" click "//input[@id='api-key-openai']/following-sibling::button[text()='Save']"
key_alert="//div[contains(@class,'key-row')][.//input[@id='api-key-openai']]//p[@role='alert']"
expected="Could not save the API key: writing $data/credentials.json.tmp (Read-only file system)"
refused_key() { [ "$("$wd" text "$key_alert")" = "$expected" ]; }
until_ok refused_key || fail "the key row says \"$("$wd" text "$key_alert")\""
[ "$(shown "document.getElementById('api-key-openai').value")" = sk-read-only ] ||
  fail "the key field lost what was typed"

mount -o remount,bind,rw "$data"
"$wd" click "//button[contains(@class,'sidebar-entry') and normalize-space()='Prompts']" >/dev/null
"$wd" click "//section[.//span[@class='card-name-text' and text()='$second']]//label[contains(@class,'switch')]" >/dev/null
stored() { [ "$(jq -r '.[0].name' "$prompts")" = 'Typed While Read-Only' ]; }
until_ok stored || fail "prompts.json holds $(jq -c '[.[].name]' "$prompts")"
gone() { [ "$(shown "document.querySelectorAll('[role=alert], [aria-invalid=true]').length")" = 0 ]; }
until_ok gone || fail "a refusal is still shown after the save went through"

quit_driven_program 1
echo "e2e: passed"

#!/usr/bin/env bash
# The switch to the Prompts tab in the real settings window (WebKitGTK, driven through
# WebKitWebDriver), with 4 prompts and with 300 as people write them (long names, texts of
# about 3 KB in mixed scripts): the time from the click until its cards are drawn and the
# longest gap between animation frames meanwhile, each the median of a few switches, and the
# 300-prompt figures as a ratio to the 4-prompt ones of the same run. Prints figures, asserts
# nothing. Run by hand:
#   tests/shell/gtk/with-display.sh tests/bench/prompts_switch_bench.sh build/default/tarnix \
#     build/default/tests/e2e/e2e_helper build/default/tests/e2e/e2e_webdriver [SWITCHES]
set -euo pipefail
tarnix="$1" helper="$2" wd="$3" switches="${4:-5}"
here="$(dirname "$0")"
source "$here/../e2e/e2e_lib.sh"
source "$here/../e2e/webdriver/webdriver_lib.sh"
trap end_all EXIT
measure="$(cat "$here/prompts_switch.js")"
start_tray_watcher

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
field() { jq -r ".$1" <<<"$2"; }

# One program started on N prompts, the tray line $2; prints "switch_ms longest_gap_ms" per
# switch.
switch_figures() {
  local count="$1" line="$2" started result i
  rm -rf "$HOME/.tarnix"
  python3 "$here/../e2e/settings_data.py" "$HOME/.tarnix" --prompts "$count"
  started=$SECONDS
  start_driven_program
  WD_WAIT=120 "$wd" find "//button[contains(@class,'add-prompt')]" >/dev/null ||
    fail "the Prompts tab did not show"
  echo "figure: $count prompts: page start to the cards within $((SECONDS - started)) s" >&2
  for i in $(seq "$switches"); do
    "$wd" exec "const expected = $count; $measure" >/dev/null
    done_yet() { result="$("$wd" exec 'return window.__switch')" && [ "$result" != null ]; }
    until_ok done_yet || fail "the switch did not end"
    [ "$(field cards "$result")" = "$count" ] || fail "$(field cards "$result") cards of $count"
    echo "$(field switchMs "$result") $(field longestGapMs "$result") $(field allMs "$result")"
  done
  until_ok registered "$line" || fail "no tray icon registered"
  quit_driven_program "$line" >&2
  rm -f "$work/tarnix.exit"
  kill "${pids[-1]}" 2>/dev/null || true  # the driver
}

few="$(switch_figures 4 1)"
many="$(switch_figures 300 2)"
echo "switches (ms: first cards drawn, longest frame gap, all cards drawn), 4 prompts:" $few
echo "switches (ms: first cards drawn, longest frame gap, all cards drawn), 300 prompts:" $many
report() {  # name figures column
  awk -v c="$3" '{print $c}' <<<"$2" | median
}
few_switch="$(report few "$few" 1)" few_gap="$(report few "$few" 2)"
many_switch="$(report many "$many" 1)" many_gap="$(report many "$many" 2)"
longest_many_gap="$(awk '{print $2}' <<<"$many" | sort -n | tail -1)"
printf 'figure: switch to Prompts, 4 prompts: %.1f ms, longest frame gap %.1f ms (median of %d)\n' \
  "$few_switch" "$few_gap" "$switches"
printf 'figure: switch to Prompts, 300 prompts: %.1f ms, longest frame gap %.1f ms (median), %.1f ms (worst)\n' \
  "$many_switch" "$many_gap" "$longest_many_gap"
many_all="$(report many "$many" 3)"
printf 'figure: 300 prompts, every card in the page and drawn: %.1f ms (median)\n' "$many_all"
awk -v a="$many_switch" -v b="$few_switch" \
  'BEGIN {printf "figure: 300 prompts / 4 prompts, switch time: %.2f\n", a / b}'

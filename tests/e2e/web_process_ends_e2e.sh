#!/usr/bin/env bash
# The web process killed (SIGKILL) under the real program, while the result panel of a text
# prompt shows and the settings window is open: a new web process draws the same panel and
# the settings page again by themselves, the next prompt shows its panel as usual, and a web
# process killed again and again is replaced each time without a loop that spins. Runs on the
# display and bus that with-display.sh made; the screen is read as a person sees it.
set -euo pipefail
tarnix="$1" helper="$2" server="$3" text_window="$4"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
reply='The text, fixed, and shown in the panel.'
xsetroot -solid '#3366cc'
first_start_with_ollama_replying "$reply"
# "Fix Grammar" shows its reply in the result panel, for long enough to be looked at twice.
jq '(.[] | select(.name == "Fix Grammar") | .outputMode) = "overlay"' "$HOME/.tarnix/prompts.json" \
  >"$work/p.json"
mv "$work/p.json" "$HOME/.tarnix/prompts.json"
jq '.overlayDuration = 60' "$HOME/.tarnix/settings.json" >"$work/s.json"
mv "$work/s.json" "$HOME/.tarnix/settings.json"

# The trace of the pages' calls tells when a page listens again (a test variable).
trace="$work/tarnix.err"
TARNIX_COMMAND_TRACE=1 "$tarnix" 2>"$trace" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered"
listens() { grep -c " $1 shell:event.listen $2\$" "$trace" || true; }
listened() { [ "$(listens "$1" "$2")" -ge "$3" ]; }
until_ok listened overlay-0 overlay-update 1 || fail "the overlay never listened: $(tail "$trace")"
web_processes() { pgrep -P "$pid" WebKitWebProces || true; }
[ "$(web_processes | wc -l)" = 1 ] || fail "not one web process: $(web_processes)"

click_tray_item 2 "Settings…"
settings_window() { xdotool search --onlyvisible --name '^Tarnix Settings$' 2>/dev/null | head -1; }
until_ok settings_window >/dev/null || fail "no settings window"
# A page is drawn when the window's picture is not one colour.
settings_drawn() {
  import -window "$(settings_window)" "$work/settings.png" 2>/dev/null &&
    awk 'BEGIN {exit !(ARGV[1] > 0.01)}' \
      "$(convert "$work/settings.png" -format '%[fx:standard_deviation]' info:)"
}
until_ok settings_drawn || fail "the settings page was not drawn"
settings_listens="$(grep -c ' settings shell:event.listen ' "$trace" || true)"

# The share of the screen's pixels that are not the desktop's colour, and how many colours
# they have: a panel with its text has many, a blank or solid one few.
screen_figures() {
  import -window root "$work/screen.png" 2>/dev/null || return 1
  convert "$work/screen.png" -fill black -fuzz 2% -opaque '#3366cc' -fill white +opaque black \
    -format '%[fx:mean]' info: >"$work/share"
  convert "$work/screen.png" -fuzz 2% -transparent '#3366cc' -format '%k' info: >"$work/colours"
  echo "$(cat "$work/share") $(cat "$work/colours")"
}
# The settings window is moved away so that the screen holds the overlay alone.
xdotool windowunmap "$(settings_window)"
start_text_window_with_selection 'teh text'
read -r empty_share _ < <(screen_figures)
press_fix_grammar "$work/server.out" 1
shown() {
  read -r share colours < <(screen_figures) || return 1
  awk -v s="$share" -v e="$empty_share" -v c="$colours" 'BEGIN {exit !(s > e + 0.005 && c > 20)}'
}
until_ok shown || fail "the result panel was not drawn: $(screen_figures)"
sleep 1
read -r before_share before_colours < <(screen_figures)
cp "$work/screen.png" "$work/before-kill.png"
echo "figure: before the kill: $before_share of the screen drawn, $before_colours colours"

# SIGKILL on the web process: every view's page comes back in one new process.
old="$(web_processes)"
overlay_listens="$(listens overlay-0 overlay-update)"
kill -KILL "$old"
replaced() { local now; now="$(web_processes)"; [ -n "$now" ] && [ "$now" != "$old" ]; }
until_ok replaced || fail "no web process after the kill"
until_ok listened overlay-0 overlay-update $((overlay_listens + 1)) ||
  fail "the overlay page did not load again: $(tail "$trace")"
settings_listened() { [ "$(grep -c ' settings shell:event.listen ' "$trace")" -gt "$settings_listens" ]; }
until_ok settings_listened || fail "the settings page did not load again"
same_panel() {
  read -r share colours < <(screen_figures) || return 1
  awk -v s="$share" -v b="$before_share" -v c="$colours" -v bc="$before_colours" \
    'BEGIN {d = s - b; exit !((d < 0 ? -d : d) < 0.1 * b && c > bc / 2)}'
}
until_ok same_panel || fail "the panel was not drawn again: $(screen_figures), before $before_share $before_colours"
cp "$work/screen.png" "$work/after-kill.png"
echo "figure: after the kill: $(screen_figures) (share of the screen drawn, colours)"
[ -n "${TARNIX_E2E_SHOT:-}" ] && cp "$work/before-kill.png" "$TARNIX_E2E_SHOT-before.png" &&
  cp "$work/after-kill.png" "$TARNIX_E2E_SHOT-after.png"
[ "$(web_processes | wc -l)" = 1 ] || fail "not one web process after the kill: $(web_processes)"
# The panel dismissed, the next prompt shows its own.
xdotool key Escape
gone() {
  read -r share _ < <(screen_figures) || return 1
  awk -v s="$share" -v e="$empty_share" 'BEGIN {d = s - e; exit !((d < 0 ? -d : d) < 0.002)}'
}
until_ok gone || fail "the panel did not go: $(screen_figures)"
set_field_selected 'teh text again'
press_fix_grammar "$work/server.out" 2
until_ok same_panel || fail "the next prompt's panel was not drawn: $(screen_figures)"

# Killed again and again, each time once its pages have loaded: each new process is
# replaced, later each time, never in a spin. (WebKit ends the program when a web process
# dies before it has told the program its id, so none is killed while starting.)
for round in 1 2 3; do
  old="$(web_processes)"
  overlay_listens="$(listens overlay-0 overlay-update)"
  kill -KILL "$old"
  until_ok replaced || fail "no web process after kill $round: $(grep -v '^command\|^event' "$trace" | tail -5)"
  until_ok listened overlay-0 overlay-update $((overlay_listens + 1)) ||
    fail "the overlay page did not load again after kill $round"
done
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ticks="$(cpu_ticks)"
sleep 2
spent=$(($(cpu_ticks) - ticks))
((spent < 100)) || fail "the program spent $spent ticks in 2 s after the kills"
kill -0 "$pid" || fail "the program ended"

settings="$(xdotool search --name '^Tarnix Settings$' | head -1)"
xdotool windowmap "$settings"
until_ok settings_drawn || fail "the settings page was not drawn after the kills"

click_tray_item 2 "Quit Tarnix"
wait "$pid" || fail "\"Quit Tarnix\" did not end the program cleanly"
echo "e2e: passed"

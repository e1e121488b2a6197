#!/usr/bin/env bash
# Starts the real program twice on the display and bus that with-display.sh made: a first
# start (onboarding window, prompts.json, tray icon, the window closed, "Quit Tarnix"), then a
# start once onboarding is complete (no window). Prints the start-up figures it measured.
set -euo pipefail
helper="$2"
source "$(dirname "$0")/e2e_lib.sh"

# --- the program's standard error, from every start ---
# Each start goes through this wrapper, which keeps the program's own pid and copies its
# standard error into one log (and on to wherever the start sent it). A GLib or GTK critical
# or warning there fails the test at its end.
program_stderr="$work/program.stderr"
: >"$program_stderr"
tarnix="$work/tarnix"
printf '#!/usr/bin/env bash\nexec %q "$@" 2> >(exec tee -a %q >&2)\n' "$1" "$program_stderr" \
  >"$tarnix"
chmod +x "$tarnix"
complaints() { grep -E '(CRITICAL|WARNING) \*\*' "$program_stderr"; }

cleanup() {
  local rc=$?
  end_started
  # The copies end once the programs have.
  for _ in $(seq 100); do pgrep -f "tee -a $program_stderr" >/dev/null || break; sleep 0.05; done
  if [ "$rc" = 0 ] && complaints >&2; then
    echo "FAIL: GLib/GTK complained on the program's standard error (above)" >&2
    rc=1
  fi
  remove_work
  exit "$rc"
}
trap cleanup EXIT
start_tray_watcher

onboarding_window() { xdotool search --name '^Welcome to Tarnix$' 2>/dev/null | head -1; }
has_onboarding_window() { [ -n "$(onboarding_window)" ]; }

# Sets dest and menu to the bus name and D-Bus menu of the tray item registered on line $1.
find_tray_menu() {
  local sender item path
  read -r sender item _ < <(sed -n "$1p" "$registrations")
  if [[ "$item" == /* ]]; then dest="$sender" path="$item"; else dest="$item" path=/StatusNotifierItem; fi
  menu="$(gdbus call --session --dest "$dest" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    grep -oP "objectpath '\K[^']+")"
}
# The whole layout of the tray menu registered on line $1, as gdbus prints it.
tray_layout() {
  local dest menu
  find_tray_menu "$1"
  gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'
}
# The properties of the item labelled $2 in that layout.
menu_item_properties() { grep -oP "\(\d+, \{[^}]*'label': <'$2'>[^}]*\}" <<<"$1"; }

# Clicks "Quit Tarnix" in the menu of the tray item registered on line $1.
quit_from_tray() {
  local dest menu layout id
  layout="$(tray_layout "$1")"
  find_tray_menu "$1"
  id="$(menu_item_properties "$layout" 'Quit Tarnix' | grep -oP '^\(\K\d+')"
  [ -n "$id" ] || fail "no \"Quit Tarnix\" in the tray menu: $layout"
  # The program may end before it answers the click: the exit status tells what happened.
  gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null 2>&1 || true
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# --- first start ---
start="$(date +%s.%N)"
"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered"
tray_at="$(sed -n 1p "$registrations" | awk '{print $3}')"
echo "figure: exec to tray icon registered: $(awk -v a="$start" -v b="$tray_at" \
  'BEGIN {printf "%.0f", (b - a) * 1000}') ms"

# --- the Quit item's shortcut, as the tray's D-Bus menu exports it ---
quit_item="$(menu_item_properties "$(tray_layout 1)" 'Quit Tarnix')"
grep -qF "'shortcut': <[['Control', 'q']]>" <<<"$quit_item" ||
  fail "the Quit item has no Control+Q shortcut in the D-Bus menu: $quit_item"

until_ok has_onboarding_window || fail "no onboarding window"
window="$(onboarding_window)"
geometry="$(xwininfo -id "$window")"
width="$(awk '/Width:/ {print $2}' <<<"$geometry")"
height="$(awk '/Height:/ {print $2}' <<<"$geometry")"
[ "$width" = 580 ] && [ "$height" = 540 ] || fail "onboarding window is ${width}x${height}"
[ -f "$HOME/.tarnix/prompts.json" ] || fail "prompts.json not written"
# launchAtLoginEnabled is on by default: start-up adds the login item.
compgen -G "$XDG_CONFIG_HOME/autostart/*.desktop" >/dev/null || fail "no login item added"

# The page is drawn once the screenshot is no longer one colour.
drawn() {
  import -window "$window" "$work/onboarding.png" 2>/dev/null &&
    awk 'BEGIN {exit !(ARGV[1] > 0.01)}' \
      "$(convert "$work/onboarding.png" -format '%[fx:standard_deviation]' info:)"
}
until_ok drawn || fail "the onboarding page was not drawn"
[ -n "${TARNIX_E2E_SHOT:-}" ] && cp "$work/onboarding.png" "$TARNIX_E2E_SHOT"

main_rss="$(rss_kib "$pid")"
web_rss=""
for child in $(pgrep -P "$pid" WebKit); do
  web_rss+=" $(cat "/proc/$child/comm")=$(rss_kib "$child") KiB"
done
echo "figure: resident memory: main=$main_rss KiB;$web_rss"

"$helper" close "$window"
until_ok bash -c '! xdotool search --name "^Welcome to Tarnix$" >/dev/null 2>&1' ||
  fail "the onboarding window did not close"
kill -0 "$pid" 2>/dev/null || fail "closing the onboarding window ended the program"

quit_from_tray 1
rc=0
wait "$pid" || rc=$?
[ "$rc" = 0 ] || fail "\"Quit Tarnix\" ended the program with status $rc"

# --- start once onboarding is complete ---
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered on the second start"
sleep 1  # time for a window that should not come
has_onboarding_window && fail "the onboarding window opened although onboarding is complete"

# --- starting Tarnix again while it runs ---
# The new start asks the running one to bring its settings window forward and ends with 0 at
# once, before it touches any state; without a session bus it finds the running one's lock.
settings_windows() { xdotool search --onlyvisible --name '^Tarnix Settings$' 2>/dev/null; }
one_settings_window() { [ "$(settings_windows | wc -l)" = 1 ]; }
# Every Tarnix of this test's HOME that is still running.
our_programs() {
  for p in $(pgrep -x tarnix); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && echo "$p"
  done
}
what_it_left() {
  (cd "$HOME/.tarnix" && stat -c '%n %s %.9Y' -- * && sha256sum -- *)
  ls -A "$XDG_RUNTIME_DIR"
}
left_before="$(what_it_left)"
# A bound for a hang, not a speed: a sanitizer build's exit on a busy machine takes seconds.
again_bound=60
[ -z "$(settings_windows)" ] || fail "a settings window before Tarnix was started again"
for again in 1 2; do
  again_at="$(date +%s.%N)"
  rc=0
  timeout "$again_bound" "$tarnix" || rc=$?
  [ "$rc" = 0 ] || fail "starting Tarnix again ($again) ended with status $rc"
  echo "figure: start while running ($again) to its exit: $(awk -v a="$again_at" \
    -v b="$(date +%s.%N)" 'BEGIN {printf "%.0f", (b - a) * 1000}') ms"
  until_ok one_settings_window || fail "no one settings window after start $again: $(settings_windows)"
  [ "$(our_programs)" = "$pid" ] || fail "running after start $again: $(our_programs)"
done
rc=0
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" timeout "$again_bound" "$tarnix" 2>"$work/no-bus.err" || rc=$?
[ "$rc" = 0 ] && grep -qx "Tarnix is already running" "$work/no-bus.err" ||
  fail "a start without a session bus ended with $rc: $(cat "$work/no-bus.err")"
[ "$(our_programs)" = "$pid" ] || fail "running after the start without a bus: $(our_programs)"
[ "$(what_it_left)" = "$left_before" ] ||
  fail "starting again changed the state or runtime files: $(diff <(echo "$left_before") <(what_it_left))"

quit_from_tray 2
rc=0
wait "$pid" || rc=$?
[ "$rc" = 0 ] || fail "\"Quit Tarnix\" ended the second start with status $rc"
echo "e2e: passed"

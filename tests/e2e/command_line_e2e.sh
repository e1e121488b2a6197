#!/usr/bin/env bash
# The program's command line, each case run as a user types it: --version, --help and an
# argument it does not know answer and end, with no start of their own and without reaching
# a running Tarnix; without a display a start ends with one line and exit status 1. Then a
# second start without arguments opens the settings window, whose class the desktop entry's
# StartupWMClass names.
# Usage: command_line_e2e.sh TARNIX E2E_HELPER VERSION
set -euo pipefail
tarnix="$1" helper="$2" version="$3"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

tarnix_windows() { xdotool search --class '^Tarnix$' 2>/dev/null || true; }
settings_windows() { xdotool search --onlyvisible --name '^Tarnix Settings$' 2>/dev/null || true; }
has_settings_window() { [ -n "$(settings_windows)" ]; }

# args | exit status | standard output | standard error; each output an extended regex over
# its lines joined by blanks
cases=(
  "--version|0|^Tarnix ${version//./\\.} $|^$"
  "--help|0|^Usage: tarnix .*--version.*--help.*settings window|^$"
  "--bogus|2|^$|^tarnix: unknown option '--bogus'"
  "--automation --bogus|2|^$|^tarnix: unknown option '--bogus'"
  "settings|2|^$|^tarnix: unexpected argument 'settings'"
)

# Runs every case; $1 says whether a Tarnix runs meanwhile.
run_cases() {
  local line args status out err rc
  for line in "${cases[@]}"; do
    IFS='|' read -r args status out err <<<"$line"
    rc=0
    # A bound for a hang: an answer that started the program would not end.
    # shellcheck disable=SC2086
    timeout 30 "$tarnix" $args >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" = "$status" ] || fail "$1: tarnix $args ended with $rc, not $status: $(cat "$work/err")"
    [[ "$(tr '\n' ' ' <"$work/out")" =~ $out ]] ||
      fail "$1: tarnix $args printed: $(cat "$work/out")"
    [[ "$(tr '\n' ' ' <"$work/err")" =~ $err ]] ||
      fail "$1: tarnix $args wrote on standard error: $(cat "$work/err")"
  done
}

# Nothing runs: no case registers a tray icon or maps a window.
run_cases "alone"
sleep 1
registered 1 && fail "a case started the program: $(cat "$registrations")"
[ -z "$(tarnix_windows)" ] || fail "a case made a window: $(tarnix_windows)"

# Without a display: one line, exit status 1, no abort.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$tarnix" >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "without a display the start ended with $rc: $(cat "$work/err")"
[ "$(cat "$work/err")" = "tarnix: error while building Tarnix: cannot open the display" ] ||
  fail "without a display the start wrote: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "without a display the start printed: $(cat "$work/out")"

# A Tarnix runs, onboarding done (no window): no case reaches it.
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered"
run_cases "beside a running Tarnix"
sleep 1
[ -z "$(settings_windows)" ] || fail "a case opened the settings window"
registered 2 && fail "a case started a second program: $(cat "$registrations")"
kill -0 "$pid" || fail "the running Tarnix ended"

# A second start opens the settings window; its class is the one the desktop entry names.
timeout 30 "$tarnix" || fail "the second start ended with $?"
until_ok has_settings_window || fail "no settings window after a second start"
class="$(xprop -id "$(settings_windows | head -1)" WM_CLASS)"
[ "$class" = 'WM_CLASS(STRING) = "tarnix", "Tarnix"' ] || fail "the settings window's $class"
echo "settings window: $class"

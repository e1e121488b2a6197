#!/usr/bin/env bash
# The start-up order of the real program on a first start: its tray icon registers before
# any WebKit work (no web process, WebKit's library not even loaded) and before any of its
# windows is shown, and the onboarding window, asked for before that, still comes, drawn by a
# web process. Then the same on a
# desktop without a StatusNotifier watcher: the window does not wait for a tray that never
# registers. Last, a program without its web module says so and goes on with its tray.
set -euo pipefail
tarnix="$1"
helper="$2"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT

onboarding_window() { xdotool search --name '^Welcome to Tarnix$' 2>/dev/null | head -1; }
has_onboarding_window() { [ -n "$(onboarding_window)" ]; }
no_onboarding_window() { ! has_onboarding_window; }
# Whether a WebKit web process runs below process $1.
has_web_process() {
  local child
  for child in $(pgrep -P "$1"); do
    [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == WebKitWebProces* ]] && return 0
    has_web_process "$child" && return 0
  done
  return 1
}
# The start $pid ($1 names it) ends cleanly on SIGTERM.
terminate() {
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "SIGTERM ended the start $1 with status $rc"
}
# It shows its onboarding window from a web process, then ends so.
window_comes_then_terminate() {
  until_ok has_onboarding_window || fail "no onboarding window $1"
  until_ok has_web_process "$pid" || fail "no web process $1"
  terminate "$1"
}

# --- with a watcher: the tray first ---
start_tray_watcher --registrant

"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered"
line="$(sed -n 1p "$registrations")"
grep -qw 'web_processes=0' <<<"$line" ||
  fail "a web process ran before the tray icon registered: $line"
grep -qw 'webkit_mapped=0' <<<"$line" ||
  fail "WebKit was loaded before the tray icon registered: $line"
grep -qw 'windows_shown=0' <<<"$line" ||
  fail "a window was shown before the tray icon registered: $line"
window_comes_then_terminate "after the tray icon registered"

# --- without a watcher: the window comes all the same ---
kill "$watcher"
wait "$watcher" 2>/dev/null || true
until_ok no_onboarding_window || fail "the onboarding window of the first start stayed"
"$tarnix" &
pid=$!
pids+=("$pid")
window_comes_then_terminate "without a tray watcher"

# --- without the web module: the tray all the same ---
mkdir "$work/alone"
cp "$tarnix" "$work/alone/tarnix"
start_tray_watcher
"$work/alone/tarnix" 2>"$work/alone.err" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered without the web module"
until_ok grep -q 'the web views cannot be loaded' "$work/alone.err" ||
  fail "nothing said of the missing web module: $(cat "$work/alone.err")"
until_ok no_onboarding_window || fail "an onboarding window without web views"
tray_menu_has 1 "Quit Tarnix" || fail "the tray menu does not answer without the web module"
terminate "without the web module"
echo "e2e: passed"

#!/usr/bin/env bash
# The update as a user meets it, with the real program built as 0.2.0 and as 0.3.0 and
# releases made by tools/make-release.sh, served from loopback:
# - the installed desktop entry, in a prefix with blanks, loads and starts the program;
# - what a killed install left beside the application folder is gone once the program starts;
# - "Restart Tarnix" and the restart after an update leave no zombie among its children;
# - 0.2.0 signed as such but announced as 0.3.0 is refused through the settings page, the
#   program runs on as 0.2.0 and offers nothing again until it checks again;
# - 0.3.0 installs through the settings page and the program starts again as 0.3.0.
set -euo pipefail
old="$1" new="$2" web_module="$3" helper="$4" wd="$5" update_server="$6" update_port="$7"
key="$8" source_dir="$9" cmake="${10}" build_dir="${11}"
source "$(dirname "$0")/e2e_lib.sh"
source "$(dirname "$0")/webdriver/webdriver_lib.sh"
trap end_all EXIT
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
start_tray_watcher
lines=0  # tray registrations so far
next_tray() { lines=$((lines + 1)); until_ok registered "$lines" || fail "no tray icon registered ($1)"; }

# The desktop entry of `cmake --install`, in a prefix with blanks, as a launcher starts it.
installed="$work/my apps/Tarnix \"test\""
"$cmake" --install "$build_dir" --prefix "$installed" >"$work/install.out" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.out")"
gio launch "$installed/share/applications/com.tarnix.app.desktop" ||
  fail "the desktop entry does not load"
next_tray "started from the desktop entry"
# By the program a process runs: the next start must not find this one still there.
runs_installed() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$installed/lib/tarnix/tarnix" ] && return 0
  done
  return 1
}
runs_installed || fail "the tray icon is not the installed program's"
click_tray_item "$lines" "Quit Tarnix"
ended() { ! runs_installed; }
until_ok ended || fail "the program started from the desktop entry did not end"

# Version 0.2.0 in an application folder of its own, and the releases.
put_version() { mkdir -p "$1"; cp "$2" "$1/tarnix"; cp "$web_module" "$1/tarnix-web.so"; }
prefix="$work/prefix with blank"
app="$prefix/lib/tarnix"
put_version "$app" "$old"
put_version "$work/0.2.0" "$old"
put_version "$work/0.3.0" "$new"
served="$work/served"
base="http://127.0.0.1:$update_port"
for v in 0.2.0 0.3.0; do
  "$source_dir/tools/make-release.sh" "$work/$v" "$v" "$key" "$base/$v" "$served/$v" 'Notes' \
    >/dev/null || fail "make-release.sh $v"
done
# The old archive, correctly signed, announced as the new version.
jq '.version = "0.3.0"' "$served/0.2.0/latest.json" >"$served/0.2.0/as-0.3.0.json"
mkdir -p "$served/tarnix/updates"
offer() { cp "$served/$1" "$served/tarnix/updates/latest.json"; }
offer 0.2.0/as-0.3.0.json
start_vendor_stand_in updates "$update_server" "$update_port" "$served"

# The program's pid: the child of the driver's start script.
program_pid() { pgrep -P "$(pgrep -f "^/bin/sh $work/tarnix-run" | head -1)" | head -1; }
# No child of the program has ended without being waited for, for a few seconds.
no_zombies() {
  local pid="$1"
  for _ in $(seq 20); do
    if ps --ppid "$pid" -o pid=,stat=,comm= | grep -E '^ *[0-9]+ +Z' >"$work/zombies"; then
      fail "zombies among the children of $pid after $2: $(cat "$work/zombies")"
    fi
    sleep 0.1
  done
}
page_works() { "$wd" find "//button[contains(@class,'sidebar-entry')]" >/dev/null; }

# A leftover of an install killed while unpacking.
leftover="$prefix/lib/.tarnix.update-Kq3xZ7"
mkdir -p "$leftover"
head -c 1000000 /dev/urandom >"$leftover/tarnix"

tarnix="$app/tarnix"
start_driven_program
next_tray "0.2.0"
[ ! -e "$leftover" ] || fail "the leftover of a killed install is still there"
pid="$(program_pid)"
[ -n "$pid" ] || fail "no program process"
until_ok page_works || fail "the settings page did not load"

# "Restart Tarnix", as the onboarding page asks for it.
"$wd" exec "window.__TARNIX__.invoke('relaunch_app'); return 1" >/dev/null 2>&1 || true
next_tray "after \"Restart Tarnix\""
[ "$(program_pid)" = "$pid" ] || fail "the restart did not start the program again in place"
no_zombies "$pid" "\"Restart Tarnix\""
click_tray_item "$lines" "Quit Tarnix"
until_ok test -s "$work/tarnix.exit" || fail "\"Quit Tarnix\" did not end the program"
"$wd" end 2>/dev/null || true

# The rollback: refused with the reason, and the program runs on as 0.2.0.
rm -f "$work/tarnix.exit"
start_driven_program
next_tray "0.2.0 again"
pid="$(program_pid)"
update_button="//button[contains(@class,'update-btn') and normalize-space()='Update to v0.3.0']"
"$wd" click "$update_button" >/dev/null || fail "no \"Update to v0.3.0\" offered"
failed="//div[@class='update-error' and normalize-space()='Update failed — try again']"
"$wd" find "$failed" >/dev/null || fail "no failure shown for the rollback"
reason="$("$wd" exec "return document.querySelector('.update-error').title")"
[[ "$reason" == *"does not vouch for this release"*"tarnix 0.2.0"* ]] ||
  fail "the failure says: $reason"
cmp -s "$app/tarnix" "$old" || fail "the rollback changed the installed program"
sleep 1
[ "$(program_pid)" = "$pid" ] && ! registered $((lines + 1)) || fail "the program restarted"
# Nothing is pending: a second try must check first.
second="$("$wd" exec "return window.__TARNIX__.invoke('install_update').then(() => 'ok', e => String(e))")"
[ "$second" = '"no pending update — check for updates first"' ] || fail "a second install: $second"

# The update: a new check (the page checks as it loads) offers 0.3.0, which installs.
offer 0.3.0/latest.json
"$wd" exec "window.beforeReload = true; location.reload(); return 1" >/dev/null
# The old page still shows its button: wait for the new one.
reloaded() { [ "$("$wd" exec "return window.beforeReload === undefined" 2>/dev/null)" = true ]; }
until_ok reloaded || fail "the settings page did not load again"
"$wd" click "$update_button" >/dev/null || fail "no \"Update to v0.3.0\" after the new check"
next_tray "after the update"
[ "$(program_pid)" = "$pid" ] || fail "the update did not start the program again in place"
cmp -s "$app/tarnix" "$new" || fail "the installed program is not 0.3.0"
cmp -s "/proc/$pid/exe" "$new" || fail "the program running is not 0.3.0"
no_zombies "$pid" "the update"
ls -A "$prefix/lib" | grep -q '^\.tarnix\.update-' && fail "the install left $(ls -A "$prefix/lib")"
click_tray_item "$lines" "Quit Tarnix"
until_ok test -s "$work/tarnix.exit" || fail "\"Quit Tarnix\" did not end 0.3.0"
"$wd" end 2>/dev/null || true
echo "e2e: passed"

# The real program driven through WebKitWebDriver, for the end-to-end scripts; sourced after
# e2e_lib.sh once they set $tarnix and $wd (the e2e_webdriver binary).

# Starts WebKitWebDriver on a free loopback port and a session of `tarnix --automation`;
# exports WD_PORT and WD_SESSION for $wd. The program's exit status is written to
# $work/tarnix.exit when it ends (the driver reaps it, so the script cannot wait for it).
start_driven_program() {
  local vendor_port="${port:-}"
  start_vendor_stand_in driver "$wd" driver
  export WD_PORT="$port" WD_WAIT=60
  port="$vendor_port"
  cat >"$work/tarnix-run" <<RUN
#!/bin/sh
"$tarnix" "\$@"
echo \$? >"$work/tarnix.exit"
RUN
  chmod +x "$work/tarnix-run"
  WD_SESSION="$("$wd" new "$work/tarnix-run" --automation)" || fail "no WebDriver session"
  export WD_SESSION
}

# Ends the driven program through the tray item on line $1 and checks it ended cleanly,
# then ends the session.
quit_driven_program() {
  click_tray_item "$1" "Quit Tarnix"
  until_ok test -s "$work/tarnix.exit" || fail "\"Quit Tarnix\" did not end the program"
  [ "$(cat "$work/tarnix.exit")" = 0 ] || fail "the program ended with $(cat "$work/tarnix.exit")"
  "$wd" end 2>/dev/null || true  # the session ended with the program
}

# Gives the window titled $1 the keyboard focus, as a window manager would on a click.
focus_window_titled() {
  local id
  id="$(xdotool search --sync --name "^$1\$" | head -1)"
  xdotool windowfocus --sync "$id"
}

# The XPath of the expanded prompt card's element $1.
in_open_card() { echo "//section[contains(@class,'expanded')]$1"; }

#!/usr/bin/env bash
# Writes PNGs of the real settings window (WebKitGTK, driven through WebKitWebDriver) with
# realistic data: every tab at the default size 840×580 and the minimum 720×520, light and
# dark, a tab taller than the window one picture per window height. Runs under
# tests/shell/gtk/with-display.sh; tools/page-screenshots.sh calls it:
#   tests/shell/gtk/with-display.sh tools/window-screenshots.sh TARNIX E2E_HELPER WEBDRIVER OUT
set -euo pipefail
tarnix="$1" helper="$2" wd="$3" out="$4"
tests="$(cd "$(dirname "$0")/../tests" && pwd)"
source "$tests/e2e/e2e_lib.sh"
source "$tests/e2e/webdriver/webdriver_lib.sh"
trap end_all EXIT
mkdir -p "$out"
start_tray_watcher
python3 "$tests/e2e/settings_data.py" "$HOME/.tarnix" --prompts 12 --history 40

entry() { echo "//button[contains(@class,'sidebar-entry') and normalize-space()='$1']"; }
# The element of the content area that scrolls: the area itself or a tab's own list.
scroller='const all = [document.querySelector("main"), ...document.querySelectorAll("main *")];
  const e = all.find((e) => e.scrollHeight > e.clientHeight + 2 && getComputedStyle(e).overflowY === "auto");'
shoot() {  # name
  sleep 0.4  # the opening transitions
  import -window "$window" "$out/window-$1.png"
}
# One picture per window height of the tab shown, at most four.
shoot_scrolled() {  # name
  local pages i
  pages="$("$wd" exec "$scroller return e ? Math.min(4, Math.ceil(e.scrollHeight / e.clientHeight)) : 1")"
  for i in $(seq 0 $((pages - 1))); do
    "$wd" exec "$scroller if (e) e.scrollTop = $i * e.clientHeight; return 1" >/dev/null
    shoot "$1$([ "$pages" = 1 ] || echo "-$((i + 1))")"
  done
}

line=0
for theme in light dark; do
  if [ "$theme" = dark ]; then export GTK_THEME=Adwaita:dark; else unset GTK_THEME; fi
  start_driven_program
  line=$((line + 1))
  until_ok registered "$line" || fail "no tray icon registered"
  window="$(xdotool search --sync --name '^Tarnix Settings$' | head -1)"
  for size in 840x580 720x520; do
    xdotool windowsize --sync "$window" "${size%x*}" "${size#*x}" || true
    "$wd" click "$(entry Prompts)" >/dev/null
    # A voice card open: its mode row is the widest.
    "$wd" click "(//div[contains(@class,'card-header')][.//span[contains(@class,'pipeline')]/span[1][text()='Smart Voice']])[1]" >/dev/null
    shoot "prompts-smartvoice-$size-$theme"
    "$wd" click "(//div[contains(@class,'card-header')][.//span[contains(@class,'pipeline')]/span[1][text()='Voice']])[1]" >/dev/null
    shoot "prompts-voice-$size-$theme"
    "$wd" click "$(entry General)" >/dev/null
    shoot_scrolled "general-$size-$theme"
    "$wd" click "$(entry Examples)" >/dev/null
    shoot_scrolled "examples-$size-$theme"
    "$wd" click "$(entry History)" >/dev/null
    # A long entry far down the list, opened.
    "$wd" click "(//button[contains(@class,'entry-head')])[31]" >/dev/null
    shoot "history-31st-open-$size-$theme"
  done
  quit_driven_program "$line"
  rm -f "$work/tarnix.exit"
done
echo "window screenshots in $out"

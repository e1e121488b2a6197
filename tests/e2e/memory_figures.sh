#!/usr/bin/env bash
# Resident memory of the real program after start, with two monitors and with one, beside a
# minimal WebKitGTK program measured in the same run; prints figures and ratios (to the
# reference as WebKitGTK starts by default), asserts nothing. Run by hand on the two-monitor
# server:
#   tests/overlay/x11/with-two-monitors.sh tests/e2e/memory_figures.sh \
#     build/default/tarnix build/default/tests/e2e/e2e_helper \
#     build/default/tests/e2e/e2e_minimal_webkit
set -euo pipefail
tarnix="$1" helper="$2" reference="$3"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
settle=2  # seconds after start, for the web process to finish its first layout and paint

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# "main web network" in KiB: the process and its WebKit helpers.
measure() {
  local web=0 network=0 child
  for child in $(pgrep -P "$1" WebKit); do
    case "$(cat "/proc/$child/comm")" in
      WebKitWebProces*) web=$((web + $(rss_kib "$child"))) ;;
      WebKitNetworkPr*) network=$((network + $(rss_kib "$child"))) ;;
    esac
  done
  echo "$(rss_kib "$1") $web $network"
}
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
report() {  # name main web network
  local total=$(($2 + $3 + $4))
  echo "figure: $1: main $(mib "$2"), web $(mib "$3"), network $(mib "$4"), total $(mib "$total");" \
    "ratio to the reference: main $(awk -v a="$2" -v b="$ref_main" 'BEGIN {printf "%.2f", a / b}')," \
    "web $(awk -v a="$3" -v b="$ref_web" 'BEGIN {printf "%.2f", a / b}')," \
    "total $(awk -v a="$total" -v b="$ref_total" 'BEGIN {printf "%.2f", a / b}')"
}
overlay_windows() { xdotool search --onlyvisible --name '^Tarnix Overlay$' 2>/dev/null | wc -l; }
has_overlay_windows() { [ "$(overlay_windows)" = "$1" ]; }

# --- the reference, as WebKitGTK starts by default and with the renderer the program uses ---
reference_after_start() {  # name, environment
  local name="$1" main web network
  shift
  coproc REF { exec env "$@" "$reference"; }
  pids+=("$REF_PID")
  read -r -t 30 line <&"${REF[0]}" && [ "$line" = ready ] || fail "the reference did not load"
  sleep "$settle"
  read -r main web network < <(measure "$REF_PID")
  echo "figure: $name: main $(mib "$main"), web $(mib "$web"), network $(mib "$network")," \
    "total $(mib $((main + web + network)))"
  kill "$REF_PID"
  wait "$REF_PID" 2>/dev/null || true
  ref_main="$main" ref_web="$web" ref_total=$((main + web + network))
}
reference_after_start "reference, DMABUF renderer off" WEBKIT_DISABLE_DMABUF_RENDERER=1
reference_after_start "reference (one WebKitGTK window, as it starts by default)"

# --- the program, onboarding done: the tray and one overlay window per monitor ---
start_tray_watcher
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
program_after_start() {  # name, overlay windows expected, environment
  local name="$1" windows="$2" pid
  shift 2
  env "$@" "$tarnix" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  until_ok has_overlay_windows "$windows" || fail "$name: $(overlay_windows) overlay windows"
  sleep "$settle"
  report "$name" $(measure "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
program_after_start "two monitors" 2
program_after_start "two monitors, DMABUF renderer on" 2 WEBKIT_DISABLE_DMABUF_RENDERER=0
xrandr --output DUMMY1 --off
xrandr --query >/dev/null
program_after_start "one monitor" 1

#!/usr/bin/env bash
# The overlay's CPU benchmark, run by hand (not by CI) once build/default is built:
#   tests/overlay/x11/with-two-monitors.sh tests/bench/overlay_cpu_bench.sh build/default \
#     [SECONDS] [compositor]
# (or under tests/shell/gtk/with-display.sh, on Xvfb). The real program under openbox, and
# xcompmgr when asked, on a private PulseAudio with a virtual microphone that hears noise.
# For SECONDS (10) each it measures the CPU time of every process of the desktop together
# (the program and its helpers, the X server, the window and compositing managers):
#   idle        the program started, nothing shown (the reference of the same run)
#   recording   "Voice Note" held (left Control): the pill with its waveform
#   processing  "Fix Grammar" on a selection, sent to a stand-in that never answers: the
#               pill with its dots
# and prints each as a share of one core, the program's own part beside it.
set -euo pipefail
build="$(cd "$1" && pwd)" span="${2:-10}" compositor="${3:-}"
tarnix="$build/tarnix" helper="$build/tests/e2e/e2e_helper"
align="$build/tests/bench/bench_voice_align" text_window="$build/tests/os/support/tarnix_text_window"
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/voice_start.sh"
trap 'xdotool keyup Control_L 2>/dev/null || true; pactl exit 2>/dev/null || true; end_all' EXIT
for tool in openbox xcompmgr parec xdotool; do
  command -v "$tool" >/dev/null || fail "the benchmark needs $tool"
done
[ -x "$text_window" ] || text_window="$(find "$build/tests" -name tarnix_text_window -type f | head -1)"
export HOME="$work/home"
mkdir -p "$HOME"

openbox >/dev/null 2>&1 &
pids+=($!)
desktop=("$!")
if [ "$compositor" = compositor ]; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  desktop+=("$!")
fi
# The X server: started by the script that runs this one, beside one of our ancestors.
x_server() {
  local p=$$ child
  while [ "$p" -gt 1 ]; do
    for child in $(pgrep -P "$p"); do
      case "$(cat "/proc/$child/comm")" in Xorg | Xvfb) echo "$child"; return ;; esac
    done
    p="$(awk '{sub(/^.*\) /, ""); print $2}' "/proc/$p/stat")"
  done
}
xserver="$(x_server)"
[ -n "$xserver" ] || fail "no X server found among the processes that started this one"
desktop+=("$xserver")

start_tray_watcher
xset r on
start_pulseaudio
"$align" feed "$work/noise.wav" $((span + 6))
start_vendor_stand_in stalled "$build/tests/e2e/e2e_stalled_server"
first_start_with_ollama_at "http://127.0.0.1:$port"
mkdir "$work/recordings"
start_vendor_stand_in openai "$build/tests/e2e/e2e_openai_server" "$work/recordings" \
  "a transcript" "a reply"
start_with_voice_note_on_openai

family() {
  local p
  echo "$1"
  for p in $(pgrep -P "$1"); do family "$p"; done
}
# Clock ticks of CPU time used so far by the processes named.
ticks() {
  local p total=0
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$p/stat")))
  done
  echo "$total"
}
hz="$(getconf CLK_TCK)"
# Prints "<phase>: all <cores> cores, program <cores> cores" over $span seconds.
measure() {
  local program all0 prog0 all1 prog1 start end
  mapfile -t program < <(family "$pid")
  start="$(date +%s.%N)"
  all0="$(ticks "${program[@]}" "${desktop[@]}")" prog0="$(ticks "${program[@]}")"
  sleep "$span"
  all1="$(ticks "${program[@]}" "${desktop[@]}")" prog1="$(ticks "${program[@]}")"
  end="$(date +%s.%N)"
  awk -v n="$1" -v a=$((all1 - all0)) -v p=$((prog1 - prog0)) -v hz="$hz" -v s="$start" \
    -v e="$end" 'BEGIN {printf "figure: %s: all %.3f cores, the program %.3f cores\n", n, a / hz / (e - s), p / hz / (e - s)}'
}

measure idle

paplay --latency-msec=10 -d mic_feed "$work/noise.wav" &
noise_player=$!
"$align" hear 2 || fail "the microphone never heard the noise"
"$align" key Control_L down >/dev/null
sleep 1  # the pill is up and its waveform moves
measure recording
"$align" key Control_L up >/dev/null
kill "$noise_player" 2>/dev/null || true
sleep 3  # the take is sent and done

start_text_window_with_selection 'teh text'
xdotool key ctrl+alt+t
until_ok grep -q '^accepted ' "$work/stalled.out" || fail "the prompt never reached the stand-in"
sleep 1
measure processing

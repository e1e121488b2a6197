#!/usr/bin/env bash
# The voice capture benchmark, run by hand (not by CI) once build/default is built:
#   tests/shell/gtk/with-display.sh tests/bench/voice_capture_bench.sh build/default [TAKES] \
#     [MEMORY_TAKES]
# The real program on a private PulseAudio with a virtual microphone holds "Voice Note" (left
# Control, debounce 150 ms) TAKES times (20) for 1.5 s while unrepeating noise plays into the
# microphone, pressed once the microphone carries it; the press and the release go through
# XTest and are timed when the X server had them. A minimal native capture of the same source
# starts at the moment the debounce ends and knows when its samples were taken (from the
# latency the server reports). Each
# recording the program uploads is placed in the noise against it, so every sample has a time:
#   - start: when the program's first sample was taken, after the debounce ended, beside the
#     reference's own start after it asked;
#   - tail: the audio between the program's last sample and the release;
#   - decode: whether FFmpeg decodes every upload in full (within 40 ms of its length);
#   - memory: growth per take of the main and web processes over MEMORY_TAKES (200) further
#     takes, RSS and private anonymous memory: the Theil-Sen slope of samples every 10 takes,
#     the first 40 apart (the allocators' and the history's warm-up).
# Prints medians and worst cases, the first hold after the start apart.
set -euo pipefail
build="$(cd "$1" && pwd)" takes="${2:-20}" memory_takes="${3:-200}" memory_every=10 memory_warmup=40
tarnix="$build/tarnix" helper="$build/tests/e2e/e2e_helper"
align="$build/tests/bench/bench_voice_align"
source "$(dirname "$0")/../e2e/e2e_lib.sh"
source "$(dirname "$0")/voice_start.sh"
trap 'xdotool keyup Control_L 2>/dev/null || true; pactl exit 2>/dev/null || true; end_all' EXIT
for tool in ffmpeg ffprobe parec xdotool; do
  command -v "$tool" >/dev/null || fail "the benchmark needs $tool"
done
export HOME="$work/home"
mkdir -p "$HOME"
start_tray_watcher
xset r on
start_pulseaudio
"$align" feed "$work/noise.wav" 4

mkdir "$work/recordings"
start_vendor_stand_in openai "$build/tests/e2e/e2e_openai_server" "$work/recordings" \
  "a transcript" "a reply"
openai="$work/openai.out"
first_start_with_ollama_at "http://127.0.0.1:9"
start_with_voice_note_on_openai

debounce_ms=150 hold=1.5
uploads() { grep -c '^transcription ' "$openai" || true; }
more_uploads_than() { [ "$(uploads)" -gt "$1" ]; }

# One take; prints "start_ms tail_ms decoded reference_start_ms" (decoded: 1 when FFmpeg
# read the upload in full); NA where the recordings could not be placed in the noise.
take() {
  local before noise_player reference pressed released file decoded_s wav_s
  local ref_first asked first_taken prog
  before="$(uploads)"
  paplay --latency-msec=10 -d mic_feed "$work/noise.wav" &
  noise_player=$!
  # A busy machine may start the player late: press only once the microphone carries it.
  "$align" hear 2 || fail "take: the microphone never heard the noise"
  sleep 0.1
  pressed="$("$align" key Control_L down)"
  sleep "$(awk -v d="$debounce_ms" -v p="$pressed" -v n="$("$helper" now)" \
    'BEGIN {s = (p + d - n) / 1000; print (s > 0 ? s : 0)}')"
  "$align" capture "$work/reference.raw" 2.3 >"$work/reference.times" &
  reference=$!
  sleep "$hold"
  released="$("$align" key Control_L up)"
  wait "$reference"
  wait "$noise_player" 2>/dev/null || true
  until_ok more_uploads_than "$before" || fail "take: no upload reached the stand-in"
  file="$(grep '^transcription ' "$openai" | tail -1 | awk '{print $3}')"
  read -r asked first_taken <"$work/reference.times"
  read -r ref_first _ _ < <("$align" align "$work/noise.wav" "$work/reference.raw")
  read -r -a prog < <("$align" align "$work/noise.wav" "$file")
  wav_s="$(awk -v n="${prog[2]}" 'BEGIN {print n / 16000}')"
  decoded_s="$(ffmpeg -v error -i "$file" -f s16le -ac 1 -ar 16000 - 2>/dev/null | wc -c |
    awk '{print $1 / 32000}')"
  awk -v p="${prog[0]}" -v l="${prog[1]}" -v r="$ref_first" -v pr="$pressed" -v rl="$released" \
    -v d="$debounce_ms" -v w="$wav_s" -v x="$decoded_s" -v a="$asked" -v f="$first_taken" 'BEGIN {
      decoded = x >= w - 0.04 && x > 0
      if (p < 0 || l < 0 || r < 0) { print "NA NA " decoded " NA " p " " l " " r; exit }
      # Feed position k was taken at f + (k - r) / 16 ms.
      printf "%.1f %.1f %d %.1f\n", f + (p - r) / 16 - (pr + d), rl - (f + (l - r) / 16), decoded, f - a
    }'
}

stats() {  # name unit < values: median and worst (largest)
  sort -g | awk -v name="$1" -v unit="$2" '{v[NR] = $1} END {
    if (NR == 0) { print "figure: " name ": no takes measured"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "figure: %s: median %.1f %s, worst %.1f %s over %d takes\n", name, m, unit, v[NR], unit, NR
  }'
}

read -r -a first < <(take)
echo "figure: the first hold after the start: start ${first[0]} ms after the debounce" \
  "(the reference ${first[3]} ms after it asked), tail ${first[1]} ms"
: >"$work/takes"
for _ in $(seq "$takes"); do take >>"$work/takes"; done
grep -v '^NA' "$work/takes" | cut -d' ' -f1 | stats "start after the debounce" ms
grep -v '^NA' "$work/takes" | cut -d' ' -f4 | stats "the reference's start after it asked" ms
grep -v '^NA' "$work/takes" | cut -d' ' -f2 | stats "audio missing before the release" ms
echo "figure: $(grep -c '^NA' "$work/takes" || true) takes could not be placed in the noise" \
  "$(awk '$1 == "NA" {printf "(program first %s, last %s, reference %s) ", $5, $6, $7}' "$work/takes")"
echo "figure: $(awk '$3 == 1' "$work/takes" | wc -l) of $takes uploads decode in full with FFmpeg"

# RSS, and the private anonymous memory (resident or swapped), which alone shows what is kept
# when memory is short: the kernel then drops the pages of files and RSS falls.
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
anon_kib() { awk '/^(RssAnon|VmSwap):/ {n += $2} END {print n + 0}' "/proc/$1/status"; }
web_kib() {
  local total=0 child
  for child in $(pgrep -P "$pid" WebKitWebProces); do total=$((total + $("$1" "$child"))); done
  echo "$total"
}
: >"$work/memory"
for n in $(seq 0 "$memory_takes"); do
  if ((n % memory_every == 0)); then
    echo "$n $(rss_kib "$pid") $(web_kib rss_kib) $(anon_kib "$pid") $(web_kib anon_kib)" >>"$work/memory"
  fi
  if ((n < memory_takes)); then take >/dev/null; fi
done
awk '{print "memory: after take " $1 ": main " $2 " KiB (anonymous " $4 "), web " $3 " KiB (anonymous " $5 ")"}' \
  "$work/memory"
slope() { awk -v c="$1" '{print $1, $c}' "$work/memory" | "$(dirname "$0")/theil_sen.py" "$memory_warmup"; }
echo "figure: over $memory_takes takes, KiB a take after take $memory_warmup (Theil-Sen):" \
  "RSS main $(slope 2), web $(slope 3); anonymous main $(slope 4), web $(slope 5)"

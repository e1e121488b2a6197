#!/usr/bin/env bash
# Usage, by hand from the source folder once build/default is built (not run by CI):
#   tests/soak/soak.sh [-text N] [-voice N] [-kill N] [-history N] [-every N] [-warmup N]
#                      [-minutes N] [-build DIR] [-out DIR]
# A short check of the script: tests/soak/soak.sh -text 50 -voice 5 -kill 20
#
# A long day's use of the real program on a private X server and D-Bus session, with
# PulseAudio and a virtual microphone and loopback vendor stand-ins, one program start:
#   - N text prompts ("Fix Grammar" on Control+Alt+T, Ollama stand-in), each over a fresh
#     selection in a text field, each checked to paste its reply (default 2000);
#   - N voice prompts ("Voice Note" on left Control, held while speech plays into the
#     microphone, OpenAI stand-in), each checked to paste its reply (default 200), spread
#     evenly among the text ones;
#   - beside them, N runs of the SIGKILL test of the state files (default 1000).
# Every run also checks that the clipboard it found is put back. Resident memory (RSS, PSS)
# and open descriptors of the program and its web process are sampled every -every runs
# (100), those of the durability test every 100 of its runs; each sample prints the growth
# so far per 1000 runs (the Theil-Sen slope of the samples after the first -warmup runs,
# -every unless given; RSS, PSS and the private anonymous memory, which alone shows what is
# kept when memory is short). A failed run is counted and the soak goes on. The history limit is set to -history (50) before the start
# and the history file is checked to hold that many entries at the end. -minutes stops
# starting runs after that long; SIGTERM or SIGINT stop it too, and both still report.
# Writes soak.log and samples.tsv to -out (a new folder under /tmp unless given).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"

text_runs=2000 voice_runs=200 kill_runs=1000 history_limit=50 every=100
minutes=0 build="$source_root/build/default" out="" warmup=""
while (($#)); do
  case "$1" in
    -text) text_runs="$2" ;;
    -voice) voice_runs="$2" ;;
    -kill) kill_runs="$2" ;;
    -history) history_limit="$2" ;;
    -every) every="$2" ;;
    -warmup) warmup="$2" ;;
    -minutes) minutes="$2" ;;
    -build) build="$(cd "$2" && pwd)" ;;
    -out) out="$2" ;;
    *) sed -n '2,4p' "$0" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "${TARNIX_SOAK_SESSION:-}" ]; then
  [ -n "$out" ] || out="$(mktemp -d /tmp/tarnix-soak.XXXXXX)"
  mkdir -p "$out"
  out="$(cd "$out" && pwd)"
  exec env TARNIX_SOAK_SESSION=1 "$source_root/tests/shell/gtk/with-display.sh" "$0" \
    -text "$text_runs" -voice "$voice_runs" -kill "$kill_runs" -history "$history_limit" \
    -every "$every" -warmup "${warmup:-$every}" -minutes "$minutes" -build "$build" -out "$out"
fi

tarnix="$build/tarnix" helper="$build/tests/e2e/e2e_helper"
ollama_server="$build/tests/e2e/e2e_reply_server" openai_server="$build/tests/e2e/e2e_openai_server"
text_window="$build/tests/os/support/tarnix_text_window"
durability="$build/tests/storage/storage_tests"
for binary in "$tarnix" "$helper" "$ollama_server" "$openai_server" "$text_window" "$durability"; do
  [ -x "$binary" ] || { echo "missing $binary: build the default preset first" >&2; exit 2; }
done
source "$source_root/tests/e2e/e2e_lib.sh"
log="$out/soak.log" samples="$out/samples.tsv"
exec > >(tee -a "$log") 2>&1
keys_up() { xdotool keyup Control_L 2>/dev/null || true; }
trap 'keys_up; pactl exit 2>/dev/null || true; end_all' EXIT
stopping=0
trap 'stopping=1' TERM INT
deadline=$((minutes > 0 ? SECONDS + minutes * 60 : 0))
go_on() { ((stopping == 0)) && ((deadline == 0 || SECONDS < deadline)); }
say() { echo "$(date -u +%H:%M:%S) $*"; }

# Polls `$2...` every 50 ms for up to $1 seconds.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}
count() { grep -c "$1" "$2" || true; }

# --- memory and descriptors ------------------------------------------------------------------

echo -e "phase\truns\tprocess\tpid\trss_kib\tpss_kib\tfds\tanon_kib" >"$samples"
# "rss pss fds anon" of process $1, in KiB; nothing when it is gone. anon is its private
# anonymous memory, resident or swapped: what it keeps, which the kernel cannot drop as it
# drops the pages of a file under memory pressure (RSS then falls without anything freed).
usage_of() {
  local status rss pss fds anon
  status="$(cat "/proc/$1/status" 2>/dev/null)" || return 0
  rss="$(awk '/^VmRSS:/ {print $2}' <<<"$status")"
  anon="$(awk '/^(RssAnon|VmSwap):/ {n += $2} END {print n + 0}' <<<"$status")"
  pss="$(awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null)"
  fds="$(ls "/proc/$1/fd" 2>/dev/null | wc -l)"
  echo "$rss ${pss:-0} $fds $anon"
}
web_process_of() {
  local child
  for child in $(pgrep -P "$1"); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && echo "$child" && return
  done
}
# Appends the sample of process $3 (named $4) after $2 runs of phase $1.
sample() {
  local usage
  usage="$(usage_of "$3")"
  [ -n "$usage" ] || { say "sample: $4 ($3) is gone"; return 0; }
  echo -e "$1\t$2\t$4\t$3\t${usage// /\\t}" >>"$samples"
}
# The Theil-Sen slope of column $4 over runs for phase $1, process $2, from run $3 on,
# times 1000; "-" with fewer than two samples.
growth() {
  awk -F'\t' -v phase="$1" -v process="$2" -v col="$4" '$1 == phase && $3 == process {print $2, $col * 1000}' \
    "$samples" | "$source_root/tests/bench/theil_sen.py" "$3"
}
# The first and the last sample of phase $1, process $2, as "rss pss fds".
first_sample() { awk -F'\t' -v p="$1" -v q="$2" '$1 == p && $3 == q {print $5, $6, $7, $8; exit}' "$samples"; }
last_sample() { awk -F'\t' -v p="$1" -v q="$2" '$1 == p && $3 == q {s = $5 " " $6 " " $7 " " $8} END {print s}' "$samples"; }
# One line per process of phase $1 (warm-up $2 runs): start, end and growth per 1000 runs.
report_growth() {
  local process first last
  for process in $(awk -F'\t' -v p="$1" '$1 == p {print $3}' "$samples" | sort -u); do
    read -r f_rss f_pss f_fds f_anon <<<"$(first_sample "$1" "$process")"
    read -r l_rss l_pss l_fds l_anon <<<"$(last_sample "$1" "$process")"
    say "figure: $1 $process: RSS $f_rss -> $l_rss KiB, PSS $f_pss -> $l_pss KiB," \
      "anonymous $f_anon -> $l_anon KiB, fds $f_fds -> $l_fds; per 1000 runs after $2" \
      "(Theil-Sen): RSS $(growth "$1" "$process" "$2" 5) KiB, PSS $(growth "$1" "$process" "$2" 6) KiB," \
      "anonymous $(growth "$1" "$process" "$2" 8) KiB, fds $(growth "$1" "$process" "$2" 7)"
  done
}
# Samples the program and its web process after $2 runs of phase $1, then prints the figures.
sample_program() {
  sample "$1" "$2" "$pid" main
  local web
  web="$(web_process_of "$pid")"
  [ -n "$web" ] && sample "$1" "$2" "$web" web
  report_growth "$1" "$3"
}

# --- the SIGKILL test of the state files, beside the prompts ------------------------------------

kill_out="$out/durability.out"
start_durability_runs() {
  ((kill_runs > 0)) || return 0
  "$durability" --gtest_filter=Durability.AWriterKilledAtRandomMomentsNeverLeavesATornFile \
    --gtest_repeat="$kill_runs" >"$kill_out" 2>&1 &
  kill_pid=$!
  pids+=("$kill_pid")
  # Its runs so far, by the iterations it has begun.
  (
    sampled=0
    while kill -0 "$kill_pid" 2>/dev/null; do
      begun="$(count '^Repeating all tests' "$kill_out")"
      if ((begun > sampled && ((begun - 1) % 100 == 0 || begun == kill_runs))); then
        sample durability $((begun - 1)) "$kill_pid" test
        sampled="$begun"
      fi
      sleep 0.2
    done
  ) &
  kill_sampler=$!
}
finish_durability_runs() {
  ((kill_runs > 0)) || return 0
  if ! go_on; then kill "$kill_pid" 2>/dev/null || true; fi
  # Its exit status may be gone (bash keeps only so many), so the runs are judged by its output.
  wait "$kill_pid" 2>/dev/null || true
  wait "$kill_sampler" 2>/dev/null || true
  local begun passed failed
  begun="$(count '^Repeating all tests' "$kill_out")"
  passed="$(count '^\[  PASSED  \] 1 test\.$' "$kill_out")"
  failed="$(count '^\[  FAILED  \] Durability' "$kill_out")"
  say "figure: durability: $begun of $kill_runs runs begun, $passed passed, $failed failed"
  ((failed == 0 && passed == kill_runs)) || {
    grep -A5 'Failure' "$kill_out" | head -20 || true
    problems=$((problems + 1))
  }
  report_growth durability 100
}

# --- the program ------------------------------------------------------------------------------

start_pulseaudio
start_tray_watcher
xset r on
problems=0
start_durability_runs

reply='The text, fixed.'
start_vendor_stand_in ollama "$ollama_server" "$reply"
ollama="$work/ollama.out"
first_start_with_ollama_at "http://127.0.0.1:$port"

transcript='Buy milk and eggs.' note_reply='Buy milk and eggs tonight.'
espeak-ng -w "$work/speech.wav" "$transcript"
mkdir "$work/recordings"
start_vendor_stand_in openai "$openai_server" "$work/recordings" "$transcript" "$note_reply"
openai="$work/openai.out"
prompts="$HOME/.tarnix/prompts.json" settings="$HOME/.tarnix/settings.json"
jq '(.[] | select(.name == "Voice Note") | .provider) = "openai"' "$prompts" >"$work/p.json"
mv "$work/p.json" "$prompts"
jq --argjson n "$history_limit" '.maxHistoryItems = $n' "$settings" >"$work/s.json"
mv "$work/s.json" "$settings"

trace="$work/tarnix.err"
OPENAI_API_KEY=sk-soak OPENAI_BASE_URL="http://127.0.0.1:$port/v1" TARNIX_COMMAND_TRACE=1 \
  "$tarnix" >"$work/console.out" 2>"$trace" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered"
recorder_listens() { grep -q ' overlay-0 shell:event.listen start-recording$' "$trace"; }
until_ok recorder_listens || fail "the recorder never listened: $(tail -20 "$trace")"
start_text_window_with_selection ''
echo $$ >"$out/soak.pid"
say "tarnix $pid started; writing to $out (SIGTERM to $$ stops it and reports)"

# A run ends with its history entry written (the pages hear "history-changed") and the
# clipboard put back as it was before the run; each run puts its own text there first.
histories() { count ' history-changed$' "$trace"; }
more_histories_than() { [ "$(histories)" -gt "$1" ]; }
field_is() { [ "$(field_text)" = "$1" ]; }
more_of() { [ "$(count "$2" "$3")" -gt "$1" ]; }
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
set_clipboard() { printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1; }
history="$HOME/.tarnix/history.json"
runs_log="$out/runs"
: >"$runs_log"
failures=0 presses_again=0
# Counts the failure of run $1 ($2) for reason $3, and shows it.
failed_run() {
  failures=$((failures + 1))
  say "run $1 ($2) FAILED: $3; the field holds \"$(field_text)\""
}
# The end of run $1 ($2): its history entry and the clipboard it found put back.
run_ended() {
  within 20 more_histories_than "$3" || { failed_run "$1" "$2" "no history entry"; return; }
  within 20 clipboard_is "$4" ||
    failed_run "$1" "$2" "the clipboard holds \"$(xclip -selection clipboard -o 2>/dev/null)\", not \"$4\""
}

# Text run $1: a fresh selection, the hotkey, the selection at the stand-in, the reply pasted.
# A press that starts nothing is made again after a quiet while.
text_run() {
  local selection="teh text $1." clipboard="clipboard before run $1" asked ended
  asked="$(count '^request ' "$ollama")" ended="$(histories)"
  echo "text $selection" >>"$runs_log"
  set_clipboard "$clipboard"
  set_field_selected "$selection" || { failed_run "$1" text "the text window does not answer"; return; }
  local press
  for press in 1 2 3; do
    ((press == 1)) || presses_again=$((presses_again + 1))
    xdotool key ctrl+alt+t
    within 3 more_of "$asked" '^request ' "$ollama" && break
  done
  more_of "$asked" '^request ' "$ollama" || { failed_run "$1" text "no request"; return; }
  tail -1 "$ollama" | grep -qF "$selection" ||
    { failed_run "$1" text "the request did not hold the selection: $(tail -1 "$ollama")"; return; }
  within 20 field_is "$reply" || { failed_run "$1" text "the reply was not pasted"; return; }
  run_ended "$1" text "$ended" "$clipboard"
}

levels() { count ' recording-level' "$trace"; }
more_levels_than() { [ "$(levels)" -gt "$1" ]; }
# Voice run $1: an empty field, left Control held while the speech plays, the reply pasted.
voice_run() {
  local chats ended heard clipboard="clipboard before run $1"
  chats="$(count '^chat ' "$openai")" ended="$(histories)" heard="$(levels)"
  echo "voice" >>"$runs_log"
  set_clipboard "$clipboard"
  set_field_selected '' || { failed_run "$1" voice "the text window does not answer"; return; }
  xdotool keydown Control_L
  if ! within 20 more_levels_than "$heard"; then
    keys_up
    failed_run "$1" voice "no recording level while held"
    within 20 more_histories_than "$ended" || true
    return
  fi
  paplay --latency-msec=10 -d mic_feed "$work/speech.wav"
  sleep 0.3  # the recorder's last frames
  keys_up
  within 30 more_of "$chats" '^chat ' "$openai" || { failed_run "$1" voice "no chat request"; return; }
  within 20 field_is "$note_reply" || { failed_run "$1" voice "the reply was not pasted"; return; }
  run_ended "$1" voice "$ended" "$clipboard"
}

# The runs, the voice ones spread evenly among the text ones, so that a soak stopped early
# has run both in their proportion; sampled every $every runs.
total=$((text_runs + voice_runs)) runs_done=0 text_done=0 voice_done=0 started=$SECONDS
sample_program prompts 0 "${warmup:-$every}"
while ((runs_done < total)) && go_on; do
  runs_done=$((runs_done + 1))
  if ((voice_done < voice_runs && (text_done == text_runs ||
        text_done * voice_runs >= (voice_done + 1) * text_runs))); then
    voice_done=$((voice_done + 1))
    voice_run "$runs_done"
  else
    text_done=$((text_done + 1))
    text_run "$runs_done"
  fi
  if ((runs_done % every == 0 || runs_done == total)); then
    say "$runs_done runs ($text_done text, $voice_done voice), $failures failed, $((SECONDS - started)) s"
    sample_program prompts "$runs_done" "${warmup:-$every}"
  fi
done
say "figure: prompts: $runs_done of $total runs done ($text_done of $text_runs text," \
  "$voice_done of $voice_runs voice), $failures failed, in $((SECONDS - started)) s;" \
  "$presses_again hotkey presses made again; $(count '^transcription ' "$openai") recordings sent"

# The history holds the last runs, oldest first, as many as the limit allows.
entries="$(jq length "$history")"
kept_expected=$((runs_done < history_limit ? runs_done : history_limit))
say "figure: history: $entries entries kept of $runs_done runs, limit $history_limit"
((entries == kept_expected)) || problems=$((problems + 1))
if ((failures == 0)); then
  expected="$(tail -n "$history_limit" "$runs_log" | sed 's/^text //' | jq -Rsc 'split("\n")[:-1]')"
  kept="$(jq -c '[.[] | if .outputText == "'"$note_reply"'" then "voice" else .inputText end]' "$history")"
  if [ "$kept" = "$expected" ]; then
    say "figure: history: the entries of the last $kept_expected runs, in order"
  else
    say "history: not the entries of the last runs: $kept"
    problems=$((problems + 1))
  fi
fi

finish_durability_runs
click_tray_item 2 "Quit Tarnix"
until_ended "$pid" 30
kill -0 "$pid" 2>/dev/null && { say "the program did not end after \"Quit Tarnix\""; problems=$((problems + 1)); }

say "figure: soak: $runs_done prompts run, $failures failed; $problems other problems"
say "log and samples in $out"
((failures == 0 && problems == 0))

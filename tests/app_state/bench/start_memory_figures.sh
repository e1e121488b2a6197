#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the real program's start with a large or hostile state
# file, beside a normal start, each in a fresh HOME once the tray is up. Prints figures,
# asserts nothing. Run by hand:
#   tests/shell/gtk/with-display.sh tests/app_state/bench/start_memory_figures.sh \
#     build/default/tarnix build/default/tests/e2e/e2e_helper
set -euo pipefail
tarnix="$1" helper="$2"
source "$(dirname "$0")/../../e2e/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher
bound=$((32 << 20))
settle=2  # seconds after the tray is up, for the web processes to settle

# Each writer takes a file name in the data folder $data first.
padded() {  # file, text, size: the text, then spaces up to the size
  printf '%s' "$2" >"$data/$1"
  head -c $(($3 - ${#2})) /dev/zero | tr '\0' ' ' >>"$data/$1"
}
repeated() { head -c "$3" /dev/zero | tr '\0' "$2" >"$data/$1"; }  # file, byte, size
history_entry='[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":"2024-03-01T00:00:00Z","promptId":"0f8fad5b-d9cb-469f-a165-70867728950e","inputText":"i","outputText":"o","provider":"openai","model":"m","isError":false}]'
crowded_history() {  # file, optional count: as many small entries as fit within the bound
  local entry="${history_entry:1:${#history_entry}-2}" n
  n=${2:-$(((bound - 2) / (${#entry} + 1)))}
  { printf '['; (yes "$entry" || true) | head -n "$n" | paste -sd, | tr -d '\n'; printf ']'; } >"$data/$1"
}
tiny_values() {  # file: a valid settings object whose unknown member holds zeros up to the bound
  { printf '{"x":[0'; (yes ',0' || true) | head -n $(((bound - 9) / 2)) | tr -d '\n'; printf ']}'; } >"$data/$1"
}
big_history() {  # file: 3,000 entries of 100 KB, 300 MB
  local text
  text="$(head -c 100000 /dev/zero | tr '\0' i)"
  { printf '['
    for i in $(seq 3000); do
      [ "$i" = 1 ] || printf ','
      printf '{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":"2024-03-01T00:00:00Z","promptId":"0f8fad5b-d9cb-469f-a165-70867728950e","inputText":"%s","outputText":"o","provider":"openai","model":"m","isError":false}' "$text"
    done
    printf ']'; } >"$data/$1"
}

case_number=0
start() {  # name, then a command that writes into $data
  local name="$1" pid hwm before after
  shift
  case_number=$((case_number + 1))
  export HOME="$work/home-$case_number"
  data="$HOME/.tarnix"
  mkdir -p "$data"
  echo '{"completed":true}' >"$data/onboarding.json"
  "$@"
  before="$(ls -l "$data" | md5sum)"
  "$tarnix" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  until_ok registered "$case_number" || fail "$name: no tray icon"
  sleep "$settle"
  hwm="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  after="$(ls -l "$data" | md5sum)"
  echo "figure: $name: peak resident $(awk -v k="$hwm" 'BEGIN {printf "%.1f MiB", k / 1024}')," \
    "files $([ "$before" = "$after" ] && echo unchanged || echo changed)"
  rm -rf "$HOME"
}

start "normal start (prompts.json written)" true
start "settings.json at the bound (valid, padded)" padded settings.json '{"historyEnabled": false}' "$bound"
start "settings.json one byte past the bound" padded settings.json '{"historyEnabled": false}' $((bound + 1))
start "prompts.json at the bound, all [" repeated prompts.json '[' "$bound"
start "history.json just within the bound, small entries" crowded_history history.json
start "settings.json at the bound, an unknown member of tiny values" tiny_values settings.json
# The most small entries the reader's bound on values (2^20, nine to an entry) lets through.
start "history.json, as many small entries as the value bound reads" crowded_history history.json $(((1048576 - 1) / 9))
start "history.json one byte past the bound" padded history.json "$history_entry" $((bound + 1))
start "settings.json, 100 MB of [" repeated settings.json '[' $((100 << 20))
start "history.json, 3,000 entries of 100 KB (300 MB)" big_history history.json

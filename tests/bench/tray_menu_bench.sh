#!/usr/bin/env bash
# The tray menu benchmark, run by hand (not by CI) once the program is built:
#   tests/shell/gtk/with-display.sh tests/bench/tray_menu_bench.sh build/default/tarnix \
#     build/default/tests/e2e/e2e_helper [PROGRAM...]
# For each program, the time from its start until its tray icon has registered (which it does
# once its menu is built) and the menu it exports lists every prompt, with 20 prompts (the
# reference) and with 20,000, RUNS runs each (TARNIX_BENCH_RUNS, 3); prints the medians and
# the ratio of the two. Further PROGRAMs (an older build, say)
# are measured in the same run, beside the first.
set -euo pipefail
helper="$2"
programs=("$1" "${@:3}")
source "$(dirname "$0")/../e2e/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

# prompts.json with $1 active text prompts.
write_prompts() {
  mkdir -p "$HOME/.tarnix"
  echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
  python3 - "$1" >"$HOME/.tarnix/prompts.json" <<'EOF'
import json, sys, uuid
print(json.dumps([{"id": str(uuid.UUID(int=i + 1)), "name": f"Prompt {i}", "systemPrompt": "x",
                   "provider": "ollama", "model": "m", "inputMode": "text",
                   "outputMode": "paste", "isActive": True, "isDefault": False}
                  for i in range(int(sys.argv[1]))]))
EOF
}
# Whether the menu of the item registered last lists the last of $1 prompts. One question
# may wait for a busy program's answer.
menu_lists() {
  local sender item path menu
  read -r sender item _ < <(tail -1 "$registrations")
  if [[ "$item" == /* ]]; then path="$item"; else sender="$item" path=/StatusNotifierItem; fi
  menu="$(gdbus call --session --timeout 120 --dest "$sender" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu 2>/dev/null |
    grep -oP "objectpath '\K[^']+")" || return 1
  gdbus call --session --timeout 120 --dest "$sender" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null |
    grep -qF "'label': <'Prompt $(($1 - 1))'>"
}

# One start of program $1 with $2 prompts: prints its time in ms.
one_run() {
  local start pid before
  before="$(wc -l <"$registrations")"
  start="$(date +%s%N)"
  "$1" 2>/dev/null &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 6000); do registered "$((before + 1))" && break; sleep 0.1; done
  registered "$((before + 1))" || fail "no tray icon registered"
  until_ok menu_lists "$2" || fail "the menu does not list prompt $2"
  echo $((($(date +%s%N) - start) / 1000000))
  kill -TERM "$pid"
  until_ended "$pid" 30
  kill -KILL "$pid" 2>/dev/null || true  # an older build's exit may take minutes
  wait "$pid" 2>/dev/null || true
}
runs="${TARNIX_BENCH_RUNS:-3}"
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

for program in "${programs[@]}"; do
  declare -A ms=()
  for count in 20 20000; do
    write_prompts "$count"
    ms[$count]="$(for _ in $(seq "$runs"); do one_run "$program" "$count"; done | median)"
  done
  echo "$program: 20 prompts ${ms[20]} ms, 20000 prompts ${ms[20000]} ms," \
    "ratio $(awk -v a="${ms[20000]}" -v b="${ms[20]}" 'BEGIN {printf "%.1f", a / b}')"
done

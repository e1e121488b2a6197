#!/usr/bin/env bash
# The start-up and memory benchmark, run by hand (CI runs none of it). Starts, in interleaved
# rounds, the real program on a first start and two reference programs of our own built from
# the same libraries, each time with a fresh HOME, a private X server (one 1920x1080 screen)
# and its own D-Bus session:
#   tarnix  the program, onboarding not done: its tray icon and the onboarding page
#   tray    GTK 3 and a tray icon (AppIndicator) with a one-item menu
#   web     the same and one WebKitGTK view showing the built onboarding page (pages/dist)
#           from a custom scheme
# For each start it measures exec -> tray icon registered (the StatusNotifierWatcher stand-in
# records the registration, the same for all three), exec -> page drawn (the onboarding
# window first shows more than one colour, watched from outside for both), and, once the
# page is drawn and has settled, RSS, PSS, USS and anonymous memory of the main process and
# of each of its helper processes (web, network) from /proc/<pid>/smaps_rollup. Prints the
# medians per program and the program's ratios to each reference. PSS and USS count a page
# as shared with any process of the machine that maps it: other WebKit programs running at
# the same time lower them from one round to the next. Anonymous memory does not move so;
# tests/bench/smaps_summary.py says where it goes (keep the smaps with --maps).
#
#   tools/bench-start.sh [--rounds N] [--settle SECONDS] [--build DIR] [--dmabuf on|off]
#                        [--raw FILE] [--maps DIR]
#
# WebKit's renderer is left as the program leaves it (the DMABUF renderer on); --dmabuf off
# starts all three with WEBKIT_DISABLE_DMABUF_RENDERER=1, --dmabuf on with it set to 0.
# Build first: the default preset (RelWithDebInfo) with TARNIX_TESTS=ON, and the pages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=7 settle=2 build="$root/build/default" dmabuf="" raw="" maps=""
one="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --dmabuf) dmabuf="$2"; shift 2 ;;
    --raw) raw="$2"; shift 2 ;;   # also keep every round's figures in this file
    --maps) maps="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;  # and every smaps here
    --one) one="$2"; shift 2 ;;   # internal: one start, inside its own X server and bus,
    --out) out="$2"; shift 2 ;;   # its figures written to this file
    *) echo "usage: $0 [--rounds N] [--settle SECONDS] [--build DIR] [--dmabuf on|off] [--raw FILE] [--maps DIR]" >&2
       exit 2 ;;
  esac
done
tarnix="$build/tarnix" helper="$build/tests/e2e/e2e_helper"
tray_reference="$build/tests/bench/bench_tray_reference"
web_reference="$build/tests/bench/bench_web_reference" drawn_watch="$build/tests/bench/bench_drawn_watch"
dist="$root/pages/dist"
title="Welcome to Tarnix"

fail() { echo "bench-start: $*" >&2; exit 1; }
# Polls `$@` every 10 ms for up to 60 s.
until_ok() {
  for _ in $(seq 6000); do "$@" && return 0; sleep 0.01; done
  return 1
}

# --- one start: the watchers, the program, the figures as one line of key=value ---

# The process and all its descendants.
family() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do family "$child"; done
}
# "rss pss uss anonymous" in KiB from smaps_rollup.
memory_of() {
  awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2}
       /^Anonymous:/ {a = $2} END {print r + 0, p + 0, u + 0, a + 0}' "/proc/$1/smaps_rollup"
}
# The anonymous KiB of a process outside its files' mappings (heap, stacks, mappings of no
# file): what the process allocated, without the library pages written at relocation.
anonymous_mappings_of() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / {own = ($6 == "" || $6 ~ /^\[/)}
       /^Anonymous:/ && own {a += $2} END {print a + 0}' "/proc/$1/smaps"
}
# The CPU time a process has used so far, user and system, in ms (to the clock tick).
cpu_ms_of() {
  local stat
  stat="$(cat "/proc/$1/stat")"
  awk -v hz="$(getconf CLK_TCK)" '{printf "%d\n", ($12 + $13) * 1000 / hz}' <<<"${stat##*) }"
}
# The shared libraries a process has mapped.
libraries_of() { awk '$6 ~ /\.so(\.|$)/ {print $6}' "/proc/$1/maps" | sort -u | wc -l; }

measure_one() {
  local program="$1" work pid start tray_at drawn_at kind
  work="$(mktemp -d)"
  "$helper" watch "$work/registrations" >"$work/watcher.out" &
  local watcher=$!
  until_ok grep -q ready "$work/watcher.out" || fail "the tray watcher did not start"
  local drawer=""
  if [ "$program" != tray ]; then
    "$drawn_watch" "$title" >"$work/drawn.out" &
    drawer=$!
    until_ok grep -q ready "$work/drawn.out" || fail "the drawing watch did not start"
  fi

  start="$(date +%s.%N)"
  case "$program" in
    tarnix) "$tarnix" 2>"$work/stderr" & ;;
    tray) "$tray_reference" 2>"$work/stderr" & ;;
    web) "$web_reference" "$dist" 2>"$work/stderr" & ;;
  esac
  pid=$!
  until_ok test -s "$work/registrations" || fail "$program: no tray icon registered"
  tray_at="$(awk 'NR == 1 {print $3}' "$work/registrations")"
  drawn_at="$start"
  if [ -n "$drawer" ]; then
    until_ok grep -q '^drawn ' "$work/drawn.out" || fail "$program: the page was not drawn"
    drawn_at="$(awk '/^drawn / {print $2}' "$work/drawn.out")"
  fi
  sleep "$settle"

  declare -A sum=()
  local p comm r s u a stamp
  stamp="$(date +%s%N)"
  for p in $(family "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    comm="$(cat "/proc/$p/comm")"
    case "$p:$comm" in
      "$pid":*) kind=main ;;
      *:WebKitWebProces*) kind=web ;;
      *:WebKitNetworkPr*) kind=network ;;
      *) kind=other ;;
    esac
    [ -n "$maps" ] && cp "/proc/$p/smaps" "$maps/$program-$stamp-$kind-$p.smaps"
    read -r r s u a < <(memory_of "$p")
    sum[${kind}_rss]=$(( ${sum[${kind}_rss]:-0} + r ))
    sum[${kind}_pss]=$(( ${sum[${kind}_pss]:-0} + s ))
    sum[${kind}_uss]=$(( ${sum[${kind}_uss]:-0} + u ))
    sum[${kind}_anon]=$(( ${sum[${kind}_anon]:-0} + a ))
    sum[${kind}_count]=$(( ${sum[${kind}_count]:-0} + 1 ))
    sum[${kind}_anonmap]=$(( ${sum[${kind}_anonmap]:-0} + $(anonymous_mappings_of "$p") ))
    sum[${kind}_cpu_ms]=$(( ${sum[${kind}_cpu_ms]:-0} + $(cpu_ms_of "$p") ))
  done
  local line="program=$program"
  line+=" tray_ms=$(awk -v a="$start" -v b="$tray_at" 'BEGIN {printf "%.1f", (b - a) * 1000}')"
  [ -n "$drawer" ] &&
    line+=" drawn_ms=$(awk -v a="$start" -v b="$drawn_at" 'BEGIN {printf "%.1f", (b - a) * 1000}')"
  line+=" main_libs=$(libraries_of "$pid")"
  for kind in "${!sum[@]}"; do line+=" $kind=${sum[$kind]}"; done
  echo "$line" >"$out"

  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$watcher" ${drawer:+"$drawer"} 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

if [ -n "$one" ]; then
  measure_one "$one" </dev/null
  exit 0
fi

# --- the rounds: each start on an X server, a bus and a HOME of its own ---

for f in "$tarnix" "$helper" "$tray_reference" "$web_reference" "$drawn_watch"; do
  [ -x "$f" ] || fail "$f is missing: build with cmake --preset default -DTARNIX_TESTS=ON"
done
[ -f "$dist/onboarding.html" ] || fail "$dist is missing: run tools/build-pages.sh"

# A fresh HOME, runtime folder and X server, then the start inside a D-Bus session; prints
# its figures. What the programs and the bus print goes to $log.
log="$(mktemp --suffix=.bench.log)"
start_in_private_session() {
  local program="$1" scratch xvfb rc=0
  scratch="$(mktemp -d)"
  mkdir -m 700 "$scratch/home" "$scratch/runtime"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
  xvfb=$!
  until_ok test -s "$scratch/display" || fail "Xvfb did not start"
  (
    export DISPLAY=":$(head -1 "$scratch/display")"
    export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
    export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
    export XDG_DATA_HOME="$scratch/home/.local/share" NO_AT_BRIDGE=1 GDK_BACKEND=x11
    unset WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE
    case "$dmabuf" in
      off) export WEBKIT_DISABLE_DMABUF_RENDERER=1 ;;
      on) export WEBKIT_DISABLE_DMABUF_RENDERER=0 ;;
    esac
    unset OPENAI_API_KEY ANTHROPIC_API_KEY GEMINI_API_KEY GOOGLE_API_KEY
    unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    exec dbus-run-session -- "$0" --build "$build" --settle "$settle" ${maps:+--maps "$maps"} \
      --out "$scratch/figures" --one "$program"
  ) >>"$log" 2>&1 || rc=$?
  [ "$rc" = 0 ] && cat "$scratch/figures"
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  # A web process may still be writing its caches for a moment after its program ended.
  for _ in 1 2 3 4 5; do rm -rf "$scratch" 2>/dev/null && break; sleep 0.2; done
  [ "$rc" = 0 ] || echo "bench-start: $program failed to start, see $log" >&2
  return "$rc"
}

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
programs=(tarnix tray web)
# One start of each first, not counted: the libraries and pages come into the page cache.
for program in "${programs[@]}"; do start_in_private_session "$program" >/dev/null; done
for round in $(seq "$rounds"); do
  # Each round starts with another program, so none always follows the same one.
  for i in 0 1 2; do
    program="${programs[$(( (round + i) % 3 ))]}"
    line="$(start_in_private_session "$program")"
    echo "round=$round $line" >>"$results"
    echo "round $round: $line" >&2
  done
done
[ -n "$raw" ] && cp "$results" "$raw"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg); the programs' output: $log" >&2
python3 "$root/tests/bench/bench_table.py" "$results" "${dmabuf:-as the program leaves it (on)}"

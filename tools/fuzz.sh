#!/usr/bin/env bash
# Runs the fuzz targets for longer than the test suite's short runs: in parallel, leak checks
# off, each from its seeds with its dictionary and input bound as the suite runs it, for a
# number of executions or a time. New corpus entries, crash files and logs go to a folder
# outside the tree; a summary of executions, coverage and findings ends the run.
# Usage: tools/fuzz.sh [-j jobs] [-fork N] [-runs N | -time seconds] [-out folder] [-no-build]
#                      [target...]
#   (targets by name: settings, archive, commands...; all of them when none is given;
#    -fork N runs each target in N processes that share its corpus: N times the executions)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=4 fork= runs= seconds=600 out="${TMPDIR:-/tmp}/tarnix-fuzz" build=yes
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -fork) fork="$2"; shift 2 ;;
    -runs) runs="$2"; seconds=; shift 2 ;;
    -time) seconds="$2"; runs=; shift 2 ;;
    -out) out="$2"; shift 2 ;;
    -no-build) build=; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
wanted=" $* "

if [ -n "$build" ]; then
  cmake --preset fuzz -DTARNIX_TESTS=ON >/dev/null
  cmake --build --preset fuzz
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The targets that read files do it in a scratch folder: in memory where there is one.
[ -d /dev/shm ] && export TMPDIR=/dev/shm

# One line per target from the suite's own definition of its short run:
# name, program, then the options and seed folder to keep.
plan="$out/plan"
: > "$plan"
for testfile in build/fuzz/tests/*/fuzz/CTestTestfile.cmake; do
  grep -h '^add_test(' "$testfile" | sed -e 's/^add_test(\[=\[\([^]]*\)\]=\] /\1 /' -e 's/)$//' -e 's/"//g' |
  while read -r test program args; do
    name="${program##*/}"; name="${name%_fuzz}"
    [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || continue
    keep=()
    for arg in $args; do
      case "$arg" in
        -runs=*|-seed=*|-detect_leaks=*|-artifact_prefix=*) ;;
        -*) keep+=("$arg") ;;
      esac
    done
    seeds="${args##* }"
    echo "$name $program ${keep[*]} $seeds" >> "$plan"
  done
done
[ -s "$plan" ] || { echo "no fuzz target matches:$wanted" >&2; exit 2; }

limit="-max_total_time=$seconds"
[ -n "$runs" ] && limit="-runs=$runs"
[ -n "$fork" ] && limit="$limit -fork=$fork"
run_one() {
  local name="$1" program="$2"; shift 2
  local seeds="${*: -1}" options=("${@:1:$#-1}")
  mkdir -p "$out/$name/corpus"
  # shellcheck disable=SC2086 # limit holds one or two options
  "$program" $limit -detect_leaks=0 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$out/$name/" "$out/$name/corpus" "$seeds" > "$out/$name/log" 2>&1 || true
}
export -f run_one
export out limit
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ < "$plan"

printf '%-18s %12s %8s %8s  %s\n' target executions cov ft findings
while read -r name _; do
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$out/$name/log" | tail -1 || true)"
  [ -n "$done_line" ] || done_line="$(grep -E '^#[0-9]+:?[[:space:]]' "$out/$name/log" | tail -1 || true)"
  execs="$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$out/$name/log" | grep -oE '[0-9]+$' || true)"
  # With -fork the parent counts its children's executions.
  [ -n "$execs" ] || execs="$(grep -oE '^INFO: fuzzed for [0-9]+' "$out/$name/log" | grep -oE '[0-9]+$' || true)"
  cov="$(grep -oE 'cov: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || true)"
  ft="$(grep -oE 'ft: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || true)"
  findings="$(find "$out/$name" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)"
  printf '%-18s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
done < "$plan"

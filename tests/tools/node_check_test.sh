#!/usr/bin/env bash
# The Node.js check of tools/install-deps.sh, with stand-in `node` and `npm` commands.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tools/node-check.sh"
fake="$(mktemp -d)"
trap 'rm -rf "$fake"' EXIT
failures=0
check() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

while read -r version expected; do
  result=no
  node_version_supported "$version" && result=yes
  [ "$result" = "$expected" ] || check "node_version_supported $version: $result"
done <<'TABLE'
v18.20.4 no
v20.18.3 no
v20.19.0 yes
v20.20.2 yes
v21.7.3 no
v22.11.0 no
v22.12.0 yes
v23.11.1 no
v24.0.0 yes
v100.2.3 yes
20.19.0 yes
v20.19 no
node no
TABLE

# A PATH of its own: the few tools the scripts use, `node` answering $1 and, unless $2 is
# empty, `npm` answering $2.
stand_ins() {
  rm -f "$fake"/*
  for tool in bash env dirname head; do ln -s "$(command -v "$tool")" "$fake/$tool"; done
  if [ -n "$1" ]; then printf '#!/bin/sh\necho %s\n' "$1" >"$fake/node"; fi
  if [ -n "$2" ]; then printf '#!/bin/sh\necho %s\n' "$2" >"$fake/npm"; fi
  chmod +x "$fake"/node "$fake"/npm 2>/dev/null || true
}
# The whole message install-deps.sh ends with, for node $1 and npm $2.
message() {
  stand_ins "$1" "$2"
  local out rc=0
  out="$(PATH="$fake" bash -c "$(declare -f require_node node_version_supported)
    hash -r; require_node" 2>&1)" || rc=$?
  [ "$rc" != 0 ] || out="(accepted)"
  echo "$out"
}
needs="Tarnix needs Node.js 20.19 or newer (20.19+, 22.12+ or 24+) and npm"
install="install them from https://nodejs.org/en/download and run again"
while IFS='|' read -r node npm expected; do
  got="$(message "$node" "$npm")"
  [ "$got" = "$expected" ] || check "node '$node', npm '$npm': $got"
done <<TABLE
v18.20.4|9.2.0|$needs (found: v18.20.4, npm 9.2.0): $install
v18.20.4||$needs (found: v18.20.4, no npm): $install
v20.19.0||$needs (found: v20.19.0, no npm): $install
||$needs (found: no node, no npm): $install
v22.12.0|10.9.0|(accepted)
TABLE

# install-deps.sh itself stops there, before it looks at any package.
stand_ins v18.20.4 9.2.0
rc=0
out="$(PATH="$fake" "$root/tools/install-deps.sh" build 2>&1)" || rc=$?
[ "$rc" = 1 ] && [ "$out" = "$needs (found: v18.20.4, npm 9.2.0): $install" ] ||
  check "install-deps.sh with Node.js 18: status $rc, output: $out"

[ "$failures" = 0 ] && echo "node check: passed"
exit $((failures > 0))

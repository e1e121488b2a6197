#!/usr/bin/env bash
# Installs the Debian packages that are missing from the lists deps/<kind>*.txt.
# Usage: tools/install-deps.sh build run test
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/node-check.sh
lists=()
for kind in "$@"; do
  lists+=(deps/"$kind"*.txt)
  # The build includes the pages; Node.js comes from outside apt (tools/node-check.sh).
  if [ "$kind" = build ]; then require_node || exit 1; fi
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

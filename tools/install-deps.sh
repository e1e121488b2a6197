#!/usr/bin/env bash
# Installs the Debian packages that are missing from the lists deps/<kind>*.txt, and for the
# build a Node.js new enough for the pages (tools/node-check.sh).
# Usage: tools/install-deps.sh build run test
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/node-check.sh
lists=() need_node=""
for kind in "$@"; do
  lists+=(deps/"$kind"*.txt)
  [ "$kind" = build ] && need_node=yes
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
if [ -n "$need_node" ]; then
  use_installed_node
  # Debian's npm installs the newer Node.js.
  node_ready || command -v npm >/dev/null || wanted+=(nodejs npm)
fi
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || {
      echo "Installing the missing Debian packages needs root: run this as root, or install sudo" \
        "and run it again (missing: ${missing[*]})" >&2
      exit 1
    }
    sudo=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -n "$need_node" ] && ! node_ready; then install_node; fi

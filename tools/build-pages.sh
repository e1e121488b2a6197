#!/usr/bin/env bash
# Installs the page build's npm packages from the lock file and builds pages/dist, which the
# C++ build packs into the program. npm ci runs only when the lock file is newer than the
# installed packages, and the build only when a file of the pages changed since the last one.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/node-check.sh
use_installed_node
cd pages

stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
fi
built=node_modules/.tarnix-pages-built
if [ -f "$built" ] && [ -f dist/settings.html ] &&
  [ -z "$(find . \( -path ./node_modules -o -path ./dist \) -prune -o -newer "$built" -print -quit)" ]; then
  exit 0
fi
npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
npx vite build --logLevel warn
touch "$built"

#!/usr/bin/env bash
# Installs the page build's npm packages from the lock file and builds pages/dist, which the
# C++ build packs into the program. npm ci runs only when the lock file is newer than the
# installed packages.
set -euo pipefail
cd "$(dirname "$0")/../pages"

stamp=node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
fi
npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings
npx vite build --logLevel warn

#!/usr/bin/env bash
# Writes PNGs of the settings window (one per tab, the prompts tab with an editor open), each
# onboarding step and the overlay's pill and panel, in light and dark, into build/screenshots/.
# Builds the pages first; drives Debian's Chromium as the page tests do.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build-pages.sh
out="${1:-$PWD/build/screenshots}"
mkdir -p "$out"
cd pages
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 NODE_PATH="$PWD/node_modules" TARNIX_SCREENSHOTS=1 \
  TARNIX_SCREENSHOT_DIR="$out" \
  npx playwright test --config ../tests/pages/browser/playwright.config.ts
echo "screenshots in $out"

#!/usr/bin/env bash
# Writes PNGs of the settings window (one per tab, the prompts tab with an editor open), each
# onboarding step and the overlay's pill and panel, in light and dark, into build/screenshots/:
# first the pages in Debian's Chromium, as the page tests drive it, then the settings window
# of the real program (WebKitGTK) with realistic data at 840×580 and 720×520, when the
# program and its end-to-end helpers are built in build/default (tools/window-screenshots.sh).
# Builds the pages first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build-pages.sh
out="${1:-$PWD/build/screenshots}"
mkdir -p "$out"
(
  cd pages
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 NODE_PATH="$PWD/node_modules" TARNIX_SCREENSHOTS=1 \
    TARNIX_SCREENSHOT_DIR="$out" \
    npx playwright test --config ../tests/pages/browser/playwright.config.ts
)
build=build/default
if [ -x "$build/tarnix" ] && [ -x "$build/tests/e2e/e2e_webdriver" ]; then
  # The program packs the pages when it is built: bring it up to date with them.
  cmake --build "$build" --target tarnix
  tests/shell/gtk/with-display.sh tools/window-screenshots.sh "$PWD/$build/tarnix" \
    "$PWD/$build/tests/e2e/e2e_helper" "$PWD/$build/tests/e2e/e2e_webdriver" "$out"
else
  echo "no $build/tarnix with its end-to-end helpers: the real window is left out" >&2
fi
echo "screenshots in $out"

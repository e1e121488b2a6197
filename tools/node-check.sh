# The pages are built with Node.js and npm, which Debian 12's apt cannot provide in a version
# new enough (it has Node.js 18 and a separate, older npm). Sourced by install-deps.sh.

# Whether the text of `node --version` names a release the page build runs on: the newer
# lines of 20 and 22, and 24 onwards (what vite, vitest and the svelte plugin all accept).
node_version_supported() {
  local major minor
  [[ "$1" =~ ^v?([0-9]+)\.([0-9]+)\.[0-9]+ ]] || return 1
  major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]}))
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 12)) || ((major >= 24))
}

# Stops with one line saying what to install when node or npm is missing or too old.
require_node() {
  local node npm found
  node="$(node --version 2>/dev/null | head -1)" || node=""
  npm="$(npm --version 2>/dev/null | head -1)" || npm=""
  if node_version_supported "$node" && [ -n "$npm" ]; then return 0; fi
  found="${node:-no node}, ${npm:+npm }${npm:-no npm}"
  echo "Tarnix needs Node.js 20.19 or newer (20.19+, 22.12+ or 24+) and npm" \
    "(found: $found): install them from https://nodejs.org/en/download and run again" >&2
  return 1
}

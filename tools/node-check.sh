# The pages are built with Node.js 20.19 or newer and npm. Debian 12 has Node.js 18, so a newer
# one comes from the npm registry's `node` package, installed with Debian's npm: system-wide as
# root, under ~/.local otherwise. Sourced by the setup scripts.

# Whether the text of `node --version` names a release the page build runs on: the newer
# lines of 20 and 22, and 24 onwards (what vite, vitest and the svelte plugin all accept).
node_version_supported() {
  local major minor
  [[ "$1" =~ ^v?([0-9]+)\.([0-9]+)\.[0-9]+ ]] || return 1
  major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]}))
  ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 12)) || ((major >= 24))
}

# Where the registry's Node.js goes: the folder npm installs global packages into, npm's own
# prefix setting where the user has one.
node_prefix() {
  if [ -n "${NPM_CONFIG_PREFIX:-}" ]; then
    echo "$NPM_CONFIG_PREFIX"
  elif [ "$(id -u)" = 0 ]; then
    echo /usr/local
  else
    echo "$HOME/.local"
  fi
}

node_found() { node --version 2>/dev/null | head -1 || true; }

# Whether the node and npm on PATH build the pages.
node_ready() {
  node_version_supported "$(node_found)" && command -v npm >/dev/null
}

# Puts the registry's Node.js first on PATH when the one there is missing or too old.
use_installed_node() {
  local bin
  bin="$(node_prefix)/bin"
  node_version_supported "$(node_found)" && return 0
  if [ -x "$bin/node" ] && node_version_supported "$("$bin/node" --version 2>/dev/null)"; then
    export PATH="$bin:$PATH"
    hash -r
  fi
}

# Installs Node.js 22 from the npm registry with the npm on PATH, then puts it on PATH.
install_node() {
  local prefix found
  prefix="$(node_prefix)"
  found="$(node_found)"
  echo "Installing Node.js 22 from the npm registry into $prefix: the page build needs" \
    "Node.js 20.19 or newer, and this system has ${found:-none}."
  npm install --global --prefix "$prefix" --no-audit --no-fund --loglevel=error node@22 >/dev/null ||
    echo "npm could not install the registry's node package into $prefix" >&2
  use_installed_node
  node_ready && return 0
  echo "Tarnix needs Node.js 20.19 or newer (20.19+, 22.12+ or 24+) and npm, and installing" \
    "Node.js 22 into $prefix did not give one (found: $(node_found))" >&2
  return 1
}

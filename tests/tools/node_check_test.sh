#!/usr/bin/env bash
# tools/install-deps.sh's setup of Node.js and its use of apt, with stand-ins for node, npm,
# apt-get, sudo, dpkg-query and id on a PATH of their own and every prefix under a temporary
# folder: what it installs, where, and what it says. Nothing of the machine it runs on (its
# environment, a Node.js in /usr/local) reaches the scripts.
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

# A stand-in command $1 in folder $2 that runs the shell text $3.
stand_in() {
  printf '#!/bin/bash\n%s\n' "$3" >"$2/$1"
  chmod +x "$2/$1"
}

# One system: user $1 (root or user), node $2 (a version, or empty for none), npm $3 (yes or
# no), sudo $4 (yes or no), missing Debian packages $5 (a list, or empty), npm's prefix
# setting $6 (a folder under the temporary one, or empty for none). Runs install-deps.sh build
# on it; sets $out (what it printed), $rc and $log (the commands the stand-ins ran, one a
# line).
run_on() {
  local user="$1" node="$2" npm="$3" sudo="$4" missing="$5" bin="$fake/bin"
  npm_prefix="${6:-}"
  rm -rf "$fake"/*
  mkdir -p "$bin" "$fake/home"
  for tool in bash env dirname head cat sed tr grep sort mkdir chmod; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  log="$fake/log"
  : >"$log"
  stand_in id "$bin" "[ \"\$1\" = -u ] && echo $([ "$user" = root ] && echo 0 || echo 1000)"
  stand_in dpkg-query "$bin" "case \" $missing \" in *\" \${@: -1} \"*) ;; *) echo 'install ok installed' ;; esac"
  [ -n "$node" ] && stand_in node "$bin" "echo $node"
  # npm installs Node.js 22 into the prefix it is given, where that is the stand-in home.
  local npm_text="echo \"npm \$*\" >>'$log'
prefix=\"\$(sed -n 's/.*--prefix \\([^ ]*\\).*/\\1/p' <<<\"\$*\")\"
case \"\$prefix\" in '$fake'/*) mkdir -p \"\$prefix/bin\"; printf '#!/bin/bash\\necho v22.12.0\\n' >\"\$prefix/bin/node\"; chmod +x \"\$prefix/bin/node\" ;; esac"
  [ "$npm" = yes ] && stand_in npm "$bin" "$npm_text"
  # apt-get's install of npm brings the npm command.
  printf '%s\n' "$npm_text" >"$fake/npm_text"
  stand_in apt-get "$bin" "echo \"apt-get \$*\" >>'$log'
if [[ \" \$* \" == *' npm '* ]]; then { echo '#!/bin/bash'; cat '$fake/npm_text'; } >'$bin/npm'; chmod +x '$bin/npm'; fi"
  [ "$sudo" = yes ] && stand_in sudo "$bin" "echo \"sudo \$1\" >>'$log'; exec \"\$@\""
  rc=0
  out="$(on_system "$root/tools/install-deps.sh" build 2>&1)" || rc=$?
  out="${out//$fake/FAKE}"
  log="$(sed "s|$fake|FAKE|g" "$log")"
}

# Runs a command on the system run_on laid out last, with nothing of the caller's environment.
on_system() {
  local setting=()
  [ -n "$npm_prefix" ] && setting=(NPM_CONFIG_PREFIX="$npm_prefix")
  env -i HOME="$fake/home" PATH="$fake/bin" "${setting[@]}" "$@"
}

registry_line() {
  echo "Installing Node.js 22 from the npm registry into $1: the page build needs Node.js 20.19 or newer, and this system has $2."
}

# Node.js 22 already there, nothing missing: nothing is installed.
run_on user v22.12.0 yes no ""
[ "$rc" = 0 ] && [ -z "$out" ] && [ -z "$log" ] || check "nothing to do: status $rc, output: $out, ran: $log"

# Debian 12 as a user with sudo: Debian's nodejs and npm with apt, then Node.js 22 under
# ~/.local, which the page build then finds.
run_on user v18.19.0 no yes "nodejs npm"
expected_log="sudo apt-get
apt-get update -qq
sudo apt-get
apt-get install -y -qq --no-install-recommends nodejs npm
npm install --global --prefix FAKE/home/.local --no-audit --no-fund --loglevel=error node@22"
[ "$rc" = 0 ] && [ "$log" = "$expected_log" ] &&
  [ "$out" = "$(registry_line FAKE/home/.local v18.19.0)" ] ||
  check "Debian 12 as a user: status $rc, output: $out, ran: $log"
found="$(on_system bash -c "source '$root/tools/node-check.sh'; use_installed_node; node --version")"
[ "$found" = v22.12.0 ] || check "the page build's node after the install: $found"

# As root: without sudo, into npm's prefix (system-wide, below, where none is set).
run_on root v18.19.0 yes no "" "$fake/usr/local"
[ "$log" = "npm install --global --prefix FAKE/usr/local --no-audit --no-fund --loglevel=error node@22" ] &&
  [[ "$out" == "$(registry_line FAKE/usr/local v18.19.0)"* ]] ||
  check "as root: output: $out, ran: $log"

# Where the registry's Node.js goes: npm's prefix setting where there is one, otherwise
# system-wide as root and under ~/.local for a user.
while read -r user setting expected; do
  run_on "$user" v18.19.0 yes no "" "${setting/none/}"
  [ "$(on_system bash -c "source '$root/tools/node-check.sh'; node_prefix" | sed "s|$fake|FAKE|")" = "$expected" ] ||
    check "node_prefix for $user with npm's prefix $setting"
done <<TABLE
root none /usr/local
user none FAKE/home/.local
root $fake/npm FAKE/npm
user $fake/npm FAKE/npm
TABLE

# No node at all, and a user without sudo: one line says what to do, and nothing runs.
run_on user "" no no "nodejs npm g++"
[ "$rc" = 1 ] && [ -z "$log" ] &&
  [ "$out" = "Installing the missing Debian packages needs root: run this as root, or install sudo and run it again (missing: g++ nodejs npm)" ] ||
  check "a user without sudo: status $rc, output: $out, ran: $log"

# npm that installs nothing usable: the commands stop and say so.
run_on user v18.19.0 yes no ""
rm -f "$fake/home/.local/bin/node"
stand_in npm "$fake/bin" "exit 0"
rc=0
out="$(on_system "$root/tools/install-deps.sh" build 2>&1)" || rc=$?
[ "$rc" = 1 ] && [[ "$out" == *"did not give one (found: v18.19.0)" ]] ||
  check "a failed install: status $rc, output: $out"

[ "$failures" = 0 ] && echo "node setup: passed"
exit $((failures > 0))

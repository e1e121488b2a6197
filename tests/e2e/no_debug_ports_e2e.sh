#!/usr/bin/env bash
# A developer's session may export WebKit's remote inspector variables. A normal start of
# Tarnix opens no listening socket with them: over loopback any local user could otherwise
# drive its pages and read the API keys.
set -euo pipefail
tarnix="$1" helper="$2"
source "$(dirname "$0")/e2e_lib.sh"
trap end_all EXIT
start_tray_watcher

# Two loopback ports nobody listens on.
read -r port_a port_b < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

# Every process of the program: itself and what it started (the web processes).
program_tree() {
  local queue=("$1") p
  while ((${#queue[@]})); do
    p="${queue[0]}" queue=("${queue[@]:1}")
    echo "$p"
    queue+=($(pgrep -P "$p" || true))
  done
}
# Listening TCP sockets held by the program's processes, as "pid socket:[inode]".
listening_sockets() {
  local p
  # State 0A is LISTEN; the inode is the tenth field.
  awk '$4 == "0A" {print "socket:[" $10 "]"}' /proc/net/tcp /proc/net/tcp6 >"$work/listening"
  [ -s "$work/listening" ] || return 0
  for p in $(program_tree "$pid"); do
    find "/proc/$p/fd" -lname 'socket:*' -printf "$p %l\n" 2>/dev/null || true
  done | grep -F -f "$work/listening" || true
}
web_processes() { for p in $(program_tree "$pid"); do grep -l WebKitWebProcess /proc/"$p"/cmdline 2>/dev/null; done; }
has_web_process() { [ -n "$(web_processes)" ]; }
onboarding_shows() { xdotool search --onlyvisible --name '^Welcome to Tarnix$' >/dev/null 2>&1; }

# The first start: the onboarding page loads in a web view.
WEBKIT_INSPECTOR_SERVER="127.0.0.1:$port_a" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port_b" \
  "$tarnix" 2>"$work/err" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered"
until_ok onboarding_shows || fail "no onboarding window"
until_ok has_web_process || fail "no web process"
# The inspector would listen from the web context's start; give it time to show.
for _ in $(seq 10); do
  found="$(listening_sockets)"
  [ -z "$found" ] || fail "the program listens (pid socket): $found; $(ss -ltnp)"
  sleep 0.3
done
ss -ltn | grep -E ":($port_a|$port_b)\b" && fail "a process listens on an inspector port"
# What the program passes on to what it starts (its own /proc environ is the one it was
# started with, whatever it removed since).
for p in $(program_tree "$pid" | tail -n +2); do
  if tr '\0' '\n' <"/proc/$p/environ" | grep -q '^WEBKIT_INSPECTOR_'; then
    fail "process $p ($(tr '\0' ' ' <"/proc/$p/cmdline")) has an inspector variable"
  fi
done
echo "no listening socket among $(program_tree "$pid" | wc -l) processes"
kill "$pid"
wait "$pid" || true

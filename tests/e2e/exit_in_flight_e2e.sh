#!/usr/bin/env bash
# Ends the real program while a prompt's request hangs on a server that never answers: once
# by "Quit Tarnix", once by SIGTERM. Each must end with status 0 within two seconds and leave
# nothing of its own in the runtime folder. Runs on the display and bus that with-display.sh
# made.
set -euo pipefail
tarnix="$1" helper="$2" stalled="$3" text_window="$4"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Polls `$@` every 50 ms for up to 30 s.
until_ok() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.05; done
  return 1
}

registrations="$work/registrations"
: >"$registrations"
"$helper" watch "$registrations" >"$work/watcher.out" &
pids+=($!)
until_ok grep -q ready "$work/watcher.out" || fail "the tray watcher did not start"
registered() { [ "$(wc -l <"$registrations")" -ge "$1" ]; }

# Clicks the item labelled $2 in the menu of the tray item registered on line $1.
click_tray_item() {
  local sender item dest path menu layout id
  read -r sender item _ < <(sed -n "$1p" "$registrations")
  if [[ "$item" == /* ]]; then dest="$sender" path="$item"; else dest="$item" path=/StatusNotifierItem; fi
  menu="$(gdbus call --session --dest "$dest" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    grep -oP "objectpath '\K[^']+")"
  layout="$(gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')"
  id="$(grep -oP "\((\d+), \{[^}]*'label': <'$2'>" <<<"$layout" | grep -oP '^\(\K\d+')"
  [ -n "$id" ] || fail "no \"$2\" in the tray menu: $layout"
  # The program may end before it answers the click.
  gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null 2>&1 || true
}

"$stalled" >"$work/stalled.out" &
pids+=($!)
until_ok grep -q '^port ' "$work/stalled.out" || fail "the stalled server did not start"
port="$(awk '/^port / {print $2}' "$work/stalled.out")"
accepted() { [ "$(grep -c '^accepted ' "$work/stalled.out")" -ge "$1" ]; }

# A first start writes the built-in prompts; "Fix Grammar" then goes to an Ollama server
# that never answers.
mkdir -p "$HOME/.tarnix"
echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
echo "{\"ollamaBaseURL\":\"http://127.0.0.1:$port\"}" >"$HOME/.tarnix/settings.json"
"$tarnix" &
pid=$!
pids+=("$pid")
until_ok registered 1 || fail "no tray icon registered"
click_tray_item 1 "Quit Tarnix"
wait "$pid" || fail "the first start did not end cleanly"
sed -i 's/"provider": "[a-z]*"/"provider": "ollama"/' "$HOME/.tarnix/prompts.json"

# Starts the program with a text field selected in the focused window, runs "Fix Grammar"
# from the tray and waits until its request hangs. Sets $pid.
start_with_a_stalled_request() {
  local n="$1"
  "$tarnix" &
  pid=$!
  pids+=("$pid")
  until_ok registered "$n" || fail "no tray icon registered"
  coproc TEXT { exec "$text_window"; }
  pids+=("$TEXT_PID")
  local line
  read -r -t 30 line <&"${TEXT[0]}" && [ "$line" = ready ] || fail "the text window did not start"
  echo "set $(printf 'teh text' | od -An -tx1 | tr -d ' \n')" >&"${TEXT[1]}"
  read -r -t 30 line <&"${TEXT[0]}"
  echo "select 0 8" >&"${TEXT[1]}"
  read -r -t 30 line <&"${TEXT[0]}"
  click_tray_item "$n" "Fix Grammar"
  until_ok accepted "$((n - 1))" || fail "the prompt's request did not reach the server"
}

# Waits for the program to end; fails unless it ended with 0 within two seconds and left no
# folder of its own in the runtime folder.
ends_cleanly() {
  local how="$1" start rc=0 ms
  start="$(date +%s%N)"
  "$2"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  ms="$((($(date +%s%N) - start) / 1000000))"
  kill -0 "$pid" 2>/dev/null && fail "$how with a request in flight: still running after $ms ms"
  wait "$pid" || rc=$?
  [ "$rc" = 0 ] || fail "$how with a request in flight ended the program with status $rc"
  [ "$ms" -le 2000 ] || fail "$how with a request in flight took $ms ms"
  echo "figure: $how with a request in flight: exit after $ms ms"
  local left
  left="$(find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -name "*$pid*")"
  [ -z "$left" ] || fail "$how left $left"
  kill "$TEXT_PID" 2>/dev/null || true
  wait "$TEXT_PID" 2>/dev/null || true
}

start_with_a_stalled_request 2
quit() { click_tray_item 2 "Quit Tarnix"; }
ends_cleanly "Quit Tarnix" quit

start_with_a_stalled_request 3
terminate() { kill -TERM "$pid"; }
ends_cleanly SIGTERM terminate
echo "e2e: passed"

# Shared by the end-to-end scripts, sourced once they set $helper (the e2e_helper binary):
# a scratch folder $work, and $pids, the processes to end when the script does.

work="$(mktemp -d)"
pids=()
end_started() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
# Removes the scratch folder; a web process may still be writing its shader cache there for
# a moment after the program ended.
remove_work() { for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && return 0; sleep 0.2; done; }
# Ends what the script started and removes the scratch folder.
end_all() {
  end_started
  remove_work
}

fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that ends the script under `set -e` says which one it was.
trap 'echo "FAIL: line $LINENO of ${BASH_SOURCE[0]##*/}: $BASH_COMMAND (status $?)" >&2' ERR

# Waits up to $2 seconds for process $1 to end.
until_ended() {
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do sleep 0.05; done
}

# Polls `$@` every 50 ms for up to 60 s: a sanitizer build on a busy machine starts its web
# process slowly.
until_ok() {
  local end=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# Starts a vendor stand-in, `$2 ...`, that prints "port N" once it listens; its output goes
# to $work/$1.out. Sets $port.
start_vendor_stand_in() {
  local name="$1" out="$work/$1.out"
  shift
  "$@" >"$out" &
  pids+=($!)
  until_ok grep -q '^port ' "$out" || fail "the $name stand-in did not start"
  port="$(awk '/^port / {print $2}' "$out")"
}

# Starts the StatusNotifierWatcher stand-in (options of e2e_helper watch in "$@"); each tray
# item registered adds a line to $registrations. Sets $watcher.
start_tray_watcher() {
  registrations="$work/registrations"
  : >"$registrations"
  "$helper" watch "$registrations" "$@" >"$work/watcher.out" &
  watcher=$!
  pids+=($!)
  until_ok grep -q ready "$work/watcher.out" || fail "the tray watcher did not start"
}
registered() { [ "$(wc -l <"$registrations")" -ge "$1" ]; }

# The menu of the tray item registered on line $1: sets $dest and $menu, and $layout to
# the menu's items as dbusmenu gives them. False while the item or its menu does not answer.
read_tray_menu() {
  local sender item path
  read -r sender item _ < <(sed -n "$1p" "$registrations")
  if [[ "$item" == /* ]]; then dest="$sender" path="$item"; else dest="$item" path=/StatusNotifierItem; fi
  menu="$(gdbus call --session --dest "$dest" --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    grep -oP "objectpath '\K[^']+")" || return 1
  layout="$(gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')" || return 1
}

# Whether the menu of the tray item on line $1 has an item labelled $2.
tray_menu_has() {
  read_tray_menu "$1" || return 1
  grep -qF "'label': <'$2'>" <<<"$layout"
}

# Sets $id to the item labelled $2 in the menu of the tray item on line $1.
tray_item_id() {
  read_tray_menu "$1" || return 1
  id="$(grep -oP "\((\d+), \{[^}]*'label': <'$2'>" <<<"$layout" | grep -oP '^\(\K\d+')" || return 1
}

# Clicks the item labelled $2 in the menu of the tray item registered on line $1, once the
# menu has it: a tray item may answer before its menu is complete.
click_tray_item() {
  local dest menu layout="" id
  until_ok tray_item_id "$1" "$2" || fail "no \"$2\" in the tray menu: $layout"
  # The program may end before it answers the click.
  gdbus call --session --dest "$dest" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null 2>&1 || true
}

# A first start with onboarding done and Ollama at $1: it writes the built-in prompts, which
# are then sent to Ollama. Ends with "Quit Tarnix"; uses tray line 1.
first_start_with_ollama_at() {
  mkdir -p "$HOME/.tarnix"
  echo '{"completed":true}' >"$HOME/.tarnix/onboarding.json"
  echo "{\"ollamaBaseURL\":\"$1\"}" >"$HOME/.tarnix/settings.json"
  "$tarnix" &
  local pid=$!
  pids+=("$pid")
  until_ok registered 1 || fail "no tray icon registered"
  click_tray_item 1 "Quit Tarnix"
  wait "$pid" || fail "the first start did not end cleanly"
  sed -i 's/"provider": "[a-z]*"/"provider": "ollama"/' "$HOME/.tarnix/prompts.json"
}

# Starts the text window as coprocess TEXT with `$1` in its field, all of it selected.
start_text_window_with_selection() {
  coproc TEXT { exec "$text_window"; }
  pids+=("$TEXT_PID")
  local line
  read -r -t 30 line <&"${TEXT[0]}" && [ "$line" = ready ] || fail "the text window did not start"
  set_field_selected "$1"
}

# Puts `$1` in the text window's field, all of it selected; false when the window does not
# answer. Key reports on the way are passed over.
set_field_selected() {
  text_window_command "set $(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" &&
    text_window_command "select 0 ${#1}"
}
text_window_command() {
  local line
  echo "$1" >&"${TEXT[1]}"
  while read -r -t 30 line <&"${TEXT[0]}"; do
    [ "$line" = ok ] && return 0
    [[ "$line" == key* ]] || return 1
  done
  return 1
}

# The text of the text window's field; the window also reports every key it was sent.
field_text() {
  local line
  echo get >&"${TEXT[1]}"
  while read -r -t 30 line <&"${TEXT[0]}"; do
    [[ "$line" == text* ]] && break
  done
  xxd -r -p <<<"${line#text}"
}

# Presses Control+Alt+T ("Fix Grammar") until the Ollama stand-in writing to $1 has seen $2
# requests. Under a loaded sanitizer build the first press can come while the program is
# still starting; one more press after a quiet while, never a second run (the engine is busy).
press_fix_grammar() { press_until_asked ctrl+alt+t "$@"; }
# The same with the keys $1.
press_until_asked() {
  asked() { [ "$(grep -c '^request ' "$1")" -ge "$2" ]; }
  xdotool key "$1"
  for _ in $(seq 100); do asked "$2" "$3" && return 0; sleep 0.1; done
  xdotool key "$1"
}

# The tray watcher, an Ollama stand-in ($server, answering $1) and a first start with it
# that wrote the built-in prompts.
first_start_with_ollama_replying() {
  start_tray_watcher
  start_vendor_stand_in server "$server" "$1"
  first_start_with_ollama_at "http://127.0.0.1:$port"
}

# The program started a second time after first_start_with_ollama_replying $1; its tray
# icon is on line 2. Sets $pid.
start_with_ollama_replying() {
  first_start_with_ollama_replying "$1"
  "$tarnix" &
  pid=$!
  pids+=("$pid")
  until_ok registered 2 || fail "no tray icon registered"
}

# PulseAudio with a virtual microphone: a null sink for the speakers, and a second one,
# mic_feed, whose monitor is remapped as the default source; what is played into mic_feed
# is what the microphone hears.
start_pulseaudio() {
  pulseaudio -D --exit-idle-time=-1 -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=speakers" --load="module-null-sink sink_name=mic_feed" \
    --load="module-remap-source source_name=mic master=mic_feed.monitor" \
    --log-target="file:$work/pulse.log" 2>"$work/pulse.err" ||
    fail "PulseAudio did not start: $(cat "$work/pulse.err" "$work/pulse.log" 2>/dev/null)"
  until_ok pactl info >/dev/null 2>&1 || fail "PulseAudio does not answer"
  pactl set-default-sink speakers
  pactl set-default-source mic
  # A null sink sends its sound on in blocks of up to two seconds while nothing with a short
  # latency plays into it: silence into both keeps their time as real devices do.
  local sink
  for sink in speakers mic_feed; do
    pacat --latency-msec=10 -d "$sink" --raw --format=s16le --rate=16000 --channels=1 </dev/zero &
    pids+=($!)
  done
}

#!/usr/bin/env bash
# The voice road in the real program, with PulseAudio and a virtual microphone: a null sink
# for the speakers, and a second one, fed with espeak-ng speech by paplay, whose monitor is
# remapped as the default source. An OpenAI stand-in answers Whisper and chat through
# OPENAI_BASE_URL. Holding "Voice Note" (left Control) records while the speech plays, its
# release sends the recording, and the reply is pasted into a text field; holding "Voice
# Command" (given right Control) over a selection in that field replaces it with the reply to
# the spoken instruction. The output volume is lowered while recording. Without the
# microphone the recording fails to start, and the next hold tries again. On the faults road
# the sound server is killed mid-take and started again, the microphone is removed mid-take
# and added back, a transcript comes back empty, and the server is frozen mid-take. Runs on
# the display and bus that with-display.sh made.
set -euo pipefail
# road: speech, no-microphone or faults
tarnix="$1" helper="$2" server="$3" text_window="$4" road="$5"
source "$(dirname "$0")/e2e_lib.sh"
keys_up() { xdotool keyup Control_L keyup Control_R 2>/dev/null || true; }
pulse_pid() { cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null; }
thaw_pulse() { kill -CONT "$(pulse_pid)" 2>/dev/null || true; }
trap 'keys_up; thaw_pulse; pactl exit 2>/dev/null || true; end_all' EXIT
start_tray_watcher
xset r on

start_pulseaudio
sink_volume() { pactl get-sink-volume speakers | grep -oP '/\s*\K\d+(?=%)' | head -1; }
volume_is() { [ "$(sink_volume)" = "$1" ]; }

note_transcript='Buy milk, eggs and bread on the way home tonight.'
note_reply='Buy milk, eggs and bread tonight.'
instruction='Make every word upper case.'
command_reply='TEH QUICK BROWN FOX'
espeak-ng -w "$work/note.wav" "$note_transcript"
espeak-ng -w "$work/instruction.wav" "$instruction"
mkdir "$work/recordings"
if [ "$road" = faults ]; then
  # The third transcript holds no words.
  # The fourth chat is Fix Grammar's while the server is frozen.
  grammar_reply='The text, fixed while the sound server is frozen.'
  answers=("$note_transcript" "$note_reply" "$note_transcript" "$note_reply" "" "$note_reply"
    "$note_transcript" "$grammar_reply")
else
  answers=("$note_transcript" "$note_reply" "$instruction" "$command_reply")
fi
start_vendor_stand_in openai "$server" "$work/recordings" "${answers[@]}"
openai="$work/openai.out"

# The built-in prompts of a first start, the two voice prompts on OpenAI, "Voice Command" on
# right Control, and the volume lowered to 30 % while recording.
first_start_with_ollama_at "http://127.0.0.1:9"
prompts="$HOME/.tarnix/prompts.json"
jq '(.[] | select(.name == "Voice Note" or .name == "Voice Command" or .name == "Fix Grammar")
      | .provider) = "openai"
    | (.[] | select(.name == "Voice Command") | .hotkey) =
      (.[] | select(.name == "Voice Note") | .hotkey | .keyCode = 62)' "$prompts" >"$work/p.json"
mv "$work/p.json" "$prompts"
jq '.recordingDuckPercent = 30' "$HOME/.tarnix/settings.json" >"$work/s.json"
mv "$work/s.json" "$HOME/.tarnix/settings.json"
system_of() { jq -r --arg n "$1" '.[] | select(.name == $n) | .systemPrompt' "$prompts"; }

trace="$work/tarnix.err"
OPENAI_API_KEY=sk-e2e OPENAI_BASE_URL="http://127.0.0.1:$port/v1" TARNIX_COMMAND_TRACE=1 \
  TARNIX_PAGE_CONSOLE=1 "$tarnix" >"$work/console.out" 2>"$trace" &
pid=$!
pids+=("$pid")
until_ok registered 2 || fail "no tray icon registered"
# A start sent before the recorder listens reaches no one.
recorder_listens() { grep -q ' overlay-0 shell:event.listen start-recording$' "$trace"; }
until_ok recorder_listens || fail "the recorder never listened: $(tail -20 "$trace")"
volume_is 100 || fail "the volume is $(sink_volume) % before any recording"

count() { grep -c "$1" "$2" || true; }
levels() { count ' recording-level' "$trace"; }
# The numeric levels sent to the overlay after the first $1 level lines.
levels_after() {
  grep ' recording-level' "$trace" | tail -n +"$(($1 + 1))" | awk 'NF == 5 {print $5}'
}
max_of() { sort -g | tail -1; }
more_levels_than() { [ "$(levels)" -gt "$1" ]; }
more_of() { [ "$(count "$2" "$3")" -gt "$1" ]; }
debounce_ms=150

# Holds $1 as a person does while $2 is spoken into the microphone; sets $press_ms,
# $first_level_ms, $release_ms and $rise (the loudest level while speaking above the first).
# The start sound ("pop", peak 0.22) is heard on the speakers before the volume goes down.
hold_and_speak() {
  local key="$1" speech="$2" before listener start_peak
  before="$(levels)"
  # Listening until the volume is down: the start sound has been played by then.
  parec -d speakers.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=10 \
    >"$work/speakers.raw" &
  listener=$!
  # A busy machine may start the listener late: press once it hears the speakers.
  listening() { [ -s "$work/speakers.raw" ]; }
  until_ok listening || fail "nothing was heard on the speakers"
  sleep 0.2
  press_ms="$("$helper" now)"
  xdotool keydown "$key"
  until_ok more_levels_than "$before" ||
    fail "holding $key: no recording level arrived; the program wrote: $(tail -20 "$trace")"
  first_level_ms="$(grep ' recording-level' "$trace" | sed -n "$((before + 1))p" |
    awk '{print $2}')"
  until_ok volume_is 30 || fail "the volume is $(sink_volume) % while recording"
  sleep 0.1
  kill "$listener"
  wait "$listener" || true
  start_peak="$(sox -t raw -r 48000 -e signed -b 16 -c 1 "$work/speakers.raw" -n stat 2>&1 |
    awk '/Maximum amplitude/ {print $3}')"
  awk -v p="${start_peak:-0}" 'BEGIN {exit !(p > 0.15)}' ||
    fail "the start sound was not heard at its own level: peak ${start_peak:-none} in $(stat -c %s "$work/speakers.raw") bytes"
  local quiet first loud
  quiet="$(levels)"
  first="$(levels_after "$before" | head -1)"
  paplay --latency-msec=10 -d mic_feed "$speech"
  sleep 0.3
  release_ms="$("$helper" now)"
  xdotool keyup "$key"
  loud="$(levels_after "$quiet" | max_of)"
  rise="$(awk -v a="${first:-0}" -v b="${loud:-0}" 'BEGIN {print b - a}')"
  awk -v r="$rise" 'BEGIN {exit !(r > 0.1)}' ||
    fail "the level did not rise while speaking: first ${first:-none}, loudest ${loud:-none}"
  echo "figure: $key held: first level $(awk -v f="$first_level_ms" -v p="$press_ms" \
    -v d="$debounce_ms" 'BEGIN {printf "%.0f", f - p - d}') ms after the debounce"
}

# The n-th recording the stand-in saved: a WAV file of 16 kHz mono 16-bit samples, sent as
# audio/wav, that lasts from the press to the release, decodes in full with FFmpeg and holds
# the speech.
check_recording() {
  local n="$1" speech="$2" line file track decoded spoken held peak
  line="$(grep '^transcription ' "$openai" | sed -n "${n}p")"
  read -r _ at file name type bytes _ <<<"$line"
  echo "figure: release to the Whisper request: $(awk -v a="$at" -v r="$release_ms" \
    'BEGIN {printf "%.0f", a - r}') ms, $bytes bytes"
  [ "$name $type" = "audio.wav audio/wav" ] || fail "the recording came as $name, $type"
  [ "$(soxi -t "$file") $(soxi -r "$file") $(soxi -c "$file") $(soxi -b "$file")" = \
    "wav 16000 1 16" ] || fail "the recording is no 16 kHz mono WAV file: $(soxi "$file")"
  track="$(soxi -D "$file")"
  # FFmpeg, as a transcription service reads it: every sample of it.
  decoded="$(ffmpeg -v error -i "$file" -f s16le -ac 1 -ar 16000 - | wc -c | awk '{print $1 / 32000}')"
  awk -v d="$decoded" -v t="$track" 'BEGIN {exit !(d >= t - 0.04)}' ||
    fail "FFmpeg decodes $decoded s of the $track s recording"
  spoken="$(soxi -D "$speech")"
  held="$(awk -v r="$release_ms" -v f="$first_level_ms" 'BEGIN {print (r - f) / 1000}')"
  peak="$(sox "$file" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')"
  echo "figure: recording $n: $track s, $spoken s of speech, held $held s after the first level"
  # It holds everything from before the first level to the release, and nothing from before
  # the press or after it reached the stand-in.
  awk -v t="$track" -v h="$held" -v a="$at" -v p="$press_ms" \
    'BEGIN {exit !(t >= h - 0.1 && t <= (a - p) / 1000)}' ||
    fail "the recording lasts $track s for a hold of $held s after the first level"
  awk -v p="${peak:-0}" 'BEGIN {exit !(p > 0.1)}' || fail "the recording is silent (peak $peak)"
}

chat_body() { grep '^chat ' "$openai" | sed -n "${1}p" | cut -d' ' -f3-; }

if [ "$road" = speech ]; then
  # Voice Note: dictation pasted into the focused field.
  start_text_window_with_selection ''
  hold_and_speak Control_L "$work/note.wav"
  until_ok more_of 0 '^transcription ' "$openai" || fail "no recording reached the Whisper stand-in"
  check_recording 1 "$work/note.wav"
  until_ok more_of 0 '^chat ' "$openai" || fail "the transcript did not go on to chat"
  chat_body 1 | jq -e --arg s "$(system_of 'Voice Note')" --arg t "$note_transcript" \
    '.messages == [{content: $s, role: "system"}, {content: $t, role: "user"}]' >/dev/null ||
    fail "the chat request was $(chat_body 1)"
  pasted() { [ "$(field_text)" = "$note_reply" ]; }
  until_ok pasted || fail "the field holds \"$(field_text)\", not the reply"
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % after the recording"

  # Voice Command over a selection: the spoken instruction applied to it.
  selection='teh quick brown fox'
  set_field_selected "$selection" && [ "$(field_text)" = "$selection" ] || fail "the field was not set"
  hold_and_speak Control_R "$work/instruction.wav"
  until_ok more_of 1 '^transcription ' "$openai" || fail "the instruction did not reach Whisper"
  check_recording 2 "$work/instruction.wav"
  until_ok more_of 1 '^chat ' "$openai" || fail "the instruction did not go on to chat"
  chat_body 2 | jq -e --arg s "$(system_of 'Voice Command')" --arg i "$instruction" \
    --arg t "$selection" \
    '.messages == [{content: ($s + "\n\nUser instruction: " + $i), role: "system"},
                   {content: $t, role: "user"}]' >/dev/null ||
    fail "the chat request was $(chat_body 2)"
  replaced() { [ "$(field_text)" = "$command_reply" ]; }
  until_ok replaced || fail "the field holds \"$(field_text)\", not the reply"
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % after the second recording"
  recordings=2
  [ "$(count ' cancel_recording$' "$trace")" = 0 ] || fail "a recording was cancelled"
elif [ "$road" = faults ]; then
  start_text_window_with_selection ''
  errors() { count ' overlay-0 overlay-update error$' "$trace"; }
  uploads() { count '^transcription ' "$openai"; }
  # Holds left Control until the take records, does "$@" to it and sees the take end as an
  # error while the key is still down; the release then sends nothing.
  hold_through() {
    local levels_before errors_before uploads_before
    levels_before="$(levels)" errors_before="$(errors)" uploads_before="$(uploads)"
    xdotool keydown Control_L
    until_ok more_levels_than "$levels_before" || fail "no recording level before: $*"
    "$@"
    until_ok more_of "$errors_before" ' overlay-0 overlay-update error$' "$trace" ||
      fail "the take went on after: $*: $(tail -20 "$trace")"
    xdotool keyup Control_L
    sleep 1
    [ "$(uploads)" = "$uploads_before" ] || fail "a broken take was sent after: $*"
  }
  # A whole take: transcribed, and the reply pasted over the field's text.
  speak_note() {
    local uploads_before
    uploads_before="$(uploads)"
    set_field_selected 'before' || fail "the field was not set"
    hold_and_speak Control_L "$work/note.wav"
    until_ok more_of "$uploads_before" '^transcription ' "$openai" ||
      fail "the take after $1 was not sent"
    check_recording $((uploads_before + 1)) "$work/note.wav"
    pasted() { [ "$(field_text)" = "$note_reply" ]; }
    until_ok pasted || fail "after $1 the field holds \"$(field_text)\", not the reply"
    until_ok volume_is 100 || fail "the volume is $(sink_volume) % after the take after $1"
  }

  # The server killed as in a crash, then started again: sounds, the volume and the
  # microphone work with the new one.
  hold_through kill -KILL "$(pulse_pid)"
  start_pulseaudio
  speak_note "a server restart"

  hold_through pactl unload-module module-remap-source
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % after the microphone went away"
  pactl load-module module-remap-source source_name=mic master=mic_feed.monitor >/dev/null
  pactl set-default-source mic
  speak_note "the microphone came back"

  # No words in the transcript: an error, no chat request, the field as it was.
  errors_before="$(errors)"
  set_field_selected 'kept' || fail "the field was not set"
  hold_and_speak Control_L "$work/note.wav"
  until_ok more_of 2 '^transcription ' "$openai" || fail "the third take was not sent"
  until_ok more_of "$errors_before" ' overlay-0 overlay-update error$' "$trace" ||
    fail "an empty transcript showed no error: $(tail -20 "$trace")"
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % after an empty transcript"
  [ "$(count '^chat ' "$openai")" = 2 ] || fail "an empty transcript went on to chat"
  [ "$(field_text)" = kept ] || fail "after an empty transcript the field holds \"$(field_text)\""

  # The server frozen mid-take (SIGSTOP): the release still sends what was recorded and the
  # reply is pasted while it stays frozen; once it answers again the volume comes back.
  set_field_selected 'before' || fail "the field was not set"
  levels_before="$(levels)"
  xdotool keydown Control_L
  until_ok more_levels_than "$levels_before" || fail "the fourth hold did not record"
  until_ok volume_is 30 || fail "the volume is $(sink_volume) % while recording"
  sleep 1
  kill -STOP "$(pulse_pid)"
  sleep 0.3
  release_ms="$("$helper" now)"
  xdotool keyup Control_L
  until_ok more_of 3 '^transcription ' "$openai" || fail "nothing was sent while the server is frozen"
  pasted() { [ "$(field_text)" = "$note_reply" ]; }
  until_ok pasted || fail "while the server is frozen the field holds \"$(field_text)\""
  read -r _ at _ <<<"$(grep '^transcription ' "$openai" | sed -n 4p)"
  echo "figure: frozen server: release to the Whisper request $(awk -v a="$at" -v r="$release_ms" \
    'BEGIN {printf "%.0f", a - r}') ms"
  sleep 1
  thaw_pulse
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % once the server answers again"

  # The server frozen before a hold: the start fails within about 2 s, and Fix Grammar,
  # pressed while the server stays frozen, pastes its reply.
  set_field_selected 'teh text' || fail "the field was not set"
  errors_before="$(errors)"
  kill -STOP "$(pulse_pid)"
  press_ms="$("$helper" now)"
  xdotool keydown Control_L
  sleep 0.5
  xdotool keyup Control_L
  until_ok more_of "$errors_before" ' overlay-0 overlay-update error$' "$trace" ||
    fail "a hold on a frozen server showed no error: $(tail -20 "$trace")"
  failed_ms="$(grep ' overlay-0 overlay-update error$' "$trace" | sed -n "$((errors_before + 1))p" |
    awk '{print $2}')"
  failed_after="$(awk -v f="$failed_ms" -v p="$press_ms" -v d="$debounce_ms" \
    'BEGIN {printf "%.0f", f - p - d}')"
  echo "figure: frozen server: the hold failed $failed_after ms after its start"
  ((failed_after < 3500)) || fail "the hold on a frozen server failed only after $failed_after ms"
  chats_before="$(count '^chat ' "$openai")"
  press_until_asked ctrl+alt+t "$openai" "$((chats_before + 1))"
  until_ok more_of "$chats_before" '^chat ' "$openai" || fail "Fix Grammar sent nothing while the server is frozen"
  grammar_pasted() { [ "$(field_text)" = "$grammar_reply" ]; }
  until_ok grammar_pasted || fail "while the server is frozen Fix Grammar left \"$(field_text)\""
  thaw_pulse
  until_ok volume_is 100 || fail "the volume is $(sink_volume) % after the failed start"

  # Killed in the middle of a hold: the next start gives the volume back.
  hold_until_lowered() {
    local levels_before
    levels_before="$(levels)"
    xdotool keydown Control_L
    until_ok more_levels_than "$levels_before" || fail "the hold did not record"
    until_ok volume_is 30 || fail "the volume is $(sink_volume) % while recording"
  }
  start_again() {
    local lines
    lines="$(wc -l <"$registrations")"
    OPENAI_API_KEY=sk-e2e OPENAI_BASE_URL="http://127.0.0.1:$port/v1" TARNIX_COMMAND_TRACE=1 \
      "$tarnix" >>"$work/console.out" 2>"$trace" &
    pid=$!
    pids+=("$pid")
    tray_line=$((lines + 1))
    until_ok registered "$tray_line" || fail "the program did not start again"
  }
  hold_until_lowered
  kill -KILL "$pid"
  wait "$pid" || true
  xdotool keyup Control_L
  sleep 0.5
  volume_is 30 || fail "the volume is $(sink_volume) % after the kill, before any start"
  start_again
  until_ok volume_is 100 || fail "the start after a kill left the volume at $(sink_volume) %"

  # "Quit Tarnix" in the middle of a hold while the server is frozen: the volume cannot come
  # back at exit, and the next start gives it back.
  until_ok recorder_listens || fail "the recorder never listened after the start"
  hold_until_lowered
  kill -STOP "$(pulse_pid)"
  click_tray_item "$tray_line" "Quit Tarnix"
  until_ended "$pid" 15
  kill -0 "$pid" 2>/dev/null && fail "\"Quit Tarnix\" did not end the program on a frozen server"
  wait "$pid" || true
  xdotool keyup Control_L
  thaw_pulse
  sleep 0.5
  echo "figure: after a Quit on a frozen server the volume is $(sink_volume) % before the next start"
  start_again
  until_ok volume_is 100 || fail "the start after a Quit on a frozen server left the volume at $(sink_volume) %"
  recordings=4
else
  # No microphone: the recording cannot start, the pill says so, and the next hold tries
  # again. Every PulseAudio sink has a monitor, which is no microphone either: without sinks
  # nothing at all could be recorded.
  for module in module-remap-source module-null-sink; do pactl unload-module "$module"; done
  [ -z "$(pactl list short sources)" ] || fail "sources left: $(pactl list short sources)"
  for round in 1 2; do
    xdotool keydown Control_L
    until_ok more_of $((round - 1)) ' overlay-0 overlay-update error$' "$trace" ||
      fail "hold $round without a microphone showed no error: $(tail -20 "$trace")"
    xdotool keyup Control_L
  done
  [ "$(count ' overlay-0 start-recording$' "$trace")" = 0 ] ||
    fail "the page was asked to record while the sound server answers"
  recordings=0
fi

click_tray_item "${tray_line:-2}" "Quit Tarnix"
wait "$pid" || fail "\"Quit Tarnix\" did not end the program cleanly"
[ "$(count '^transcription ' "$openai")" = "$recordings" ] ||
  fail "$(count '^transcription ' "$openai") recordings sent, not $recordings"
echo "e2e: passed"

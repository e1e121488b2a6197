# Sourced by the benchmarks after e2e_lib.sh, once a first start wrote the prompts: starts
# the program with "Voice Note" transcribed by the OpenAI stand-in at $port and its reply
# put on the clipboard. Sets $pid.
start_with_voice_note_on_openai() {
  jq '(.[] | select(.name == "Voice Note") | .provider) = "openai"
      | (.[] | select(.name == "Voice Note") | .outputMode) = "clipboard"' \
    "$HOME/.tarnix/prompts.json" >"$work/p.json"
  mv "$work/p.json" "$HOME/.tarnix/prompts.json"
  OPENAI_API_KEY=sk-bench OPENAI_BASE_URL="http://127.0.0.1:$port/v1" "$tarnix" \
    >"$work/tarnix.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  until_ok registered 2 || fail "no tray icon registered"
  sleep 3  # the program's own start-up settles
}

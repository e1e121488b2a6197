// The body of a local server's generate reply.

#include "ai/ollama.h"
#include "ai/fuzz/reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnix::fuzzing::check_reply(tarnix::ai::ollama::parse_ollama_response, data, size);
  return 0;
}

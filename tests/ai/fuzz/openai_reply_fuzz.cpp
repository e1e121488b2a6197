// The body of a chat completion reply.

#include "ai/openai.h"
#include "ai/fuzz/reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnix::fuzzing::check_reply(tarnix::ai::openai::parse_openai_response, data, size);
  return 0;
}

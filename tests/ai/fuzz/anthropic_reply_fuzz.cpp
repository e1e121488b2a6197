// The body of a messages reply.

#include "ai/anthropic.h"
#include "ai/fuzz/reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnix::fuzzing::check_reply(tarnix::ai::anthropic::parse_anthropic_response, data, size);
  return 0;
}

// The body of a generateContent reply.

#include "ai/gemini.h"
#include "ai/fuzz/reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnix::fuzzing::check_reply(tarnix::ai::gemini::parse_gemini_response, data, size);
  return 0;
}

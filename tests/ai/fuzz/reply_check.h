#pragma once

// The invariant of a reply parser on any body: it gives a UTF-8 text without white space at
// either end, or says the reply is invalid; and the same body always gives the same answer.

#include <string_view>

#include "ai/ai_error.h"
#include "base/utf8.h"
#include "testing/fuzz/fuzz_support.h"

namespace tarnix::fuzzing {

inline void check_reply(ai::AiResult (*parse)(std::string_view), const std::uint8_t* data,
                        std::size_t size) {
  const std::string_view body = text_of(data, size);
  const ai::AiResult reply = parse(body);
  const ai::AiResult again = parse(body);
  TARNIX_FUZZ_REQUIRE(again.has_value() == reply.has_value());
  if (!reply) {
    TARNIX_FUZZ_REQUIRE(again.error() == reply.error());
    TARNIX_FUZZ_REQUIRE(reply.error() == ai::AiError::invalid_response());
    return;
  }
  TARNIX_FUZZ_REQUIRE(*again == *reply);
  TARNIX_FUZZ_REQUIRE(is_valid_utf8(*reply));
  TARNIX_FUZZ_REQUIRE(trim_unicode_whitespace(*reply) == *reply);
  TARNIX_FUZZ_REQUIRE(reply->size() <= body.size());
}

}  // namespace tarnix::fuzzing

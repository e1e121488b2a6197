#pragma once

// One request to a vendor and its answer as an AiResult: awaited as an operation of the
// runtime (virtual time stands still while it is in flight; shutdown cancels it), a status
// other than 200 becomes the vendor's "{name} {status}: {body}" error.

#include <memory>
#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "runtime/runtime.h"

namespace tarnix::ai {

using ReplyParser = AiResult (*)(std::string_view body);

struct Exchange {
  std::shared_ptr<http::Client> client;
  http::Request request;
  std::string_view api_name;  // "OpenAI", "Whisper", ...: names with static storage
  ReplyParser parse;
};

runtime::Task<AiResult> run_exchange(runtime::Runtime& rt, Exchange exchange);

// The status as a decimal number and the whole body, invalid UTF-8 shown as U+FFFD.
AiError api_error(std::string_view api_name, int status, std::string_view body);

}  // namespace tarnix::ai

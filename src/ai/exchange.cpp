#include "ai/exchange.h"

#include <string>

#include "base/utf8.h"

namespace tarnix::ai {

runtime::Task<AiResult> run_exchange(runtime::Runtime& rt, Exchange exchange) {
  // Named, not a temporary inside the co_await: GCC 12 may destroy such temporaries twice.
  // The runtime's own event loop drives the transfer, so the task resumes on the thread that
  // read the reply; the runtime can cancel it.
  auto send = [client = exchange.client, request = std::move(exchange.request),
               &io = rt.executor().context()](runtime::Runtime::Done<http::Answer> done) mutable {
    return runtime::Runtime::Cancel(client->start(std::move(request), std::move(done), io));
  };
  auto sent = co_await rt.run_external<http::Answer>(std::move(send));
  if (!sent) co_return unexpected(AiError::request(std::string(http::describe(sent.error()))));
  if (sent->status != 200)
    co_return unexpected(api_error(exchange.api_name, sent->status, sent->body));
  co_return exchange.parse(sent->body);
}

AiError api_error(std::string_view api_name, int status, std::string_view body) {
  std::string text(api_name);
  text += ' ';
  text += std::to_string(status);
  text += ": ";
  text += utf8_lossy(body);
  return AiError::api(std::move(text));
}

}  // namespace tarnix::ai

#pragma once

// The HTTP client every request goes through: POST (GET on request), HTTP/1.1, no time-outs
// unless a request sets them, the
// default header Accept "*/*" and no User-Agent, at most 10 redirects, proxies from the
// standard environment variables. Once a redirect has left the request's origin (scheme,
// host and port), no later hop carries its keys: neither the key headers nor a `key` query
// parameter. A reply body is held whole, up to kMaxReplyBytes. A silent server is waited
// for; TCP keep-alive finds a peer that has vanished. A client's transfers are driven by the
// event loop of an io_context: the caller's (a runtime's), so that a task awaiting one wakes
// no other thread, or else one of the client's own, run by a thread of its own. It keeps a
// pool of idle connections for each; it is shared by every copy of a provider set and safe
// for concurrent requests.
//
// Every process but the program itself is confined: it reaches only servers it runs on a
// loopback address, and any other request fails as one to a closed port would.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace asio {
class io_context;
}

namespace tarnix::http {

using Bytes = std::vector<std::uint8_t>;

// Far above any real reply (a long completion is well under a megabyte); a larger body is a
// failed body.
inline constexpr std::size_t kMaxReplyBytes = 32 * 1024 * 1024;

// Lets every client of this process reach any host; the program's main calls it first.
void reach_every_host();

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  Bytes data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

using Form = std::vector<FormPart>;

struct Request {
  // What an address cannot hold (blanks, non-ASCII, ...) is percent-encoded on the way out.
  std::string url;
  // Sent after the default Accept header (left out when these name an Accept), in this order.
  std::vector<Header> headers;
  // The body bytes as they are, or a form whose boundary the client chooses.
  std::variant<std::string, Form> body;
  // A GET: no body goes out.
  bool get = false;
  // When set, the body of a 2xx reply is handed here piece by piece as it arrives, with the
  // size the reply's head announced (none when it announced none), instead of being held and
  // bounded; the Response then has an empty body. Runs on the thread that drives the
  // transfer; false ends the transfer as a failed body.
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)> on_piece;
  // Time limits, none unless set (the vendors' requests have none: a long completion is
  // waited for). A transfer that runs past `time_limit`, or that moves fewer than
  // `min_bytes_per_second` for `stall_limit` (whole seconds), ends as Failure::TimedOut.
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::chrono::seconds> stall_limit;
  std::uint32_t min_bytes_per_second = 1;
};

struct Response {
  int status = 0;
  std::string body;
};

// What went wrong, by the phase it went wrong in. The description never holds the address.
enum class Failure {
  Builder,    // the request cannot be built: address or header value unusable
  Send,       // no connection, or it failed before the response head arrived
  Redirect,   // a redirect could not be followed to its end
  Body,       // the response body broke off or grew past kMaxReplyBytes
  Cancelled,  // the request was cancelled before it ended
  TimedOut,   // it ran past one of its time limits
};

using Answer = Result<Response, Failure>;

std::string_view describe(Failure);

class Client {
 public:
  // The transfer library is opened by the first request; a request made where it cannot be
  // opened fails as Failure::Send.
  static std::shared_ptr<Client> create();

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the request and answers at once; `done` is called once, on the client's own
  // thread (or on this one, for a request that cannot be built), with the whole response.
  // The answer cancels the request: unless `done` already ran, it gets Failure::Cancelled
  // at once, on the cancelling thread. A client destroyed with requests in flight cancels
  // them.
  using Done = std::function<void(Answer)>;
  std::function<void()> start(Request request, Done done);
  // The same, driven by `driven_by`'s event loop: `done` is called on a thread running it.
  // When the context ends first, its requests end cancelled.
  std::function<void()> start(Request request, Done done, asio::io_context& driven_by);

  // Sends the request and waits for the whole response.
  Answer post(Request request);

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::function<void()> start(Request request, Done done, asio::io_context* driven_by);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnix::http

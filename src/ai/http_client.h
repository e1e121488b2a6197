#pragma once

// The HTTP client every AI request goes through: POST only, HTTP/1.1, no time-outs, the
// default header Accept "*/*" and no User-Agent, at most 10 redirects, proxies from the
// standard environment variables. One client keeps one pool of idle connections; it is
// shared by every copy of a provider set and safe for concurrent requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tarnix::ai::http {

using Bytes = std::vector<std::uint8_t>;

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
  // Sent after the default Accept header, in this order.
  std::vector<Header> headers;
  // The body bytes as they are, or a form whose boundary the client chooses.
  std::variant<std::string, Form> body;
};

struct Response {
  int status = 0;
  std::string body;
};

// What went wrong, by the phase it went wrong in. The description never holds the address.
enum class Failure {
  Builder,   // the request cannot be built: address or header value unusable
  Send,      // no connection, or it failed before the response head arrived
  Redirect,  // a redirect could not be followed to its end
  Body,      // the response body broke off
};

std::string_view describe(Failure);

class Client {
 public:
  // Ends the process when the library cannot be set up.
  static std::shared_ptr<Client> create();

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole response. Blocks; call it on the blocking pool.
  Result<Response, Failure> post(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::ai::http

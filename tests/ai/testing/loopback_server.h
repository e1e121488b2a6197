#pragma once

// An HTTP server on a loopback address (127.0.0.1 unless given) at a free port, for the tests
// of the vendor clients. It records every request it is sent (with its raw body) and answers
// with the reply set last, unless a route given at construction answers first.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tarnix::testing {

// One part of a multipart/form-data request, as the server parsed it.
struct SeenPart {
  std::string name;
  std::string file_name;     // empty when the part has none
  std::string content_type;  // empty when the part has none
  std::string content;

  friend bool operator==(const SeenPart&, const SeenPart&) = default;
};

struct SeenRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::string version;
  std::map<std::string, std::string> headers;  // names in lower case; server-added ones left out
  std::string body;            // the raw body, unless it is a form
  std::vector<SeenPart> parts;  // a form's parts, in order
  int remote_port = 0;

  bool has_header(const std::string& lower_name) const { return headers.contains(lower_name); }
  std::string header(const std::string& lower_name) const;
};

class LoopbackServer {
 public:
  // Extra routes, registered before the recorder; they must be content-reader handlers
  // (three arguments), which the server tries before plain ones.
  using Routes = std::function<void(httplib::Server&)>;

  // Without keep_alive every answer closes its connection, so that the server can stop at
  // once even while clients still hold their pools.
  explicit LoopbackServer(Routes routes = {}, bool keep_alive = false,
                          std::string address = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://{address}:{port}"

  // The answer to every request from now on (by default 200 with an empty JSON object).
  void reply(int status, std::string body, std::string content_type = "application/json");
  // The answer to requests for one target (or, failing that, one path), in place of the one
  // above, with extra headers.
  void reply_to(std::string target, int status, std::string body,
                std::map<std::string, std::string> headers = {});

  std::vector<SeenRequest> requests() const;
  SeenRequest only_request() const;  // fails the test unless exactly one arrived

 private:
  void record(const httplib::Request& req, std::string body, std::vector<SeenPart> parts);

  httplib::Server server_;
  std::string address_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<SeenRequest> seen_;
  struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
  };
  Reply reply_;
  std::map<std::string, Reply> replies_by_target_;
};

// Reads a request's whole body in a content-reader route: the raw bytes, or a form's parts.
struct ReadBody {
  std::string raw;
  std::vector<SeenPart> parts;
};
ReadBody read_body(const httplib::Request& req, const httplib::ContentReader& read);

// A loopback port that is taken but never listened on: connecting to it is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Unsets the proxy variables, so that loopback requests go straight to their server.
void clear_proxy_environment();

}  // namespace tarnix::testing

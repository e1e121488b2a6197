/*
 * A single catch-all POST route reads each body, either raw or as form parts, and stores a
 * SeenRequest. It answers with the reply set for the exact target, else the one set for the path,
 * else the default reply. The constructor binds a free port and runs the listen loop on its own
 * thread. The destructor waits until that loop is running, then stops it and joins the thread.
 * lock_ guards the recorded requests and the replies, which the test thread and the server's
 * handler threads both touch.
 */
#include "ai/testing/loopback_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tarnix::testing {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The server adds these address headers to every request itself; leaving them out makes the
// headers match what the client sent.
bool added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

ReadBody read_body(const httplib::Request& req, const httplib::ContentReader& read) {
  ReadBody body;
  if (req.is_multipart_form_data()) {
    // In a form, the first callback opens each part and the second appends that part's content
    // chunks to the part opened last.
    read(
        [&](const httplib::MultipartFormData& part) {
          body.parts.push_back({part.name, part.filename, part.content_type, {}});
          return true;
        },
        [&](const char* data, std::size_t size) {
          body.parts.back().content.append(data, size);
          return true;
        });
  } else {
    read([&](const char* data, std::size_t size) {
      body.raw.append(data, size);
      return true;
    });
  }
  return body;
}

std::string SeenRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer(Routes routes, bool keep_alive, std::string address)
    : address_(std::move(address)) {
  // A keep-alive count of one closes each connection after one answer.
  if (!keep_alive) server_.set_keep_alive_max_count(1);
  // Extra routes go in before the ".*" recorder, so a route given here answers before it.
  if (routes) routes(server_);
  auto recorder = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& read) {
    ReadBody body = read_body(req, read);
    // record takes lock_ itself, and std::mutex is not recursive, so it must run before the lock
    // below is taken.
    record(req, std::move(body.raw), std::move(body.parts));
    std::lock_guard hold(lock_);
    auto specific = replies_by_target_.find(req.target);
    // The target keeps the query string and the path drops it: a request for "/api/generate?x=1"
    // uses a reply set for that exact target if there is one, else the one for "/api/generate".
    if (specific == replies_by_target_.end()) specific = replies_by_target_.find(req.path);
    const Reply& r = specific != replies_by_target_.end() ? specific->second : reply_;
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    res.set_content(r.body, r.content_type);
  };
  server_.Post(".*", recorder);
  // bind_to_any_port picks a free port; a failed bind fails the test through EXPECT but does not
  // stop construction.
  port_ = server_.bind_to_any_port(address_);
  EXPECT_GT(port_, 0);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
  while (!server_.is_running()) std::this_thread::yield();
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::base_url() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

void LoopbackServer::reply(int status, std::string body, std::string content_type) {
  std::lock_guard hold(lock_);
  reply_ = {status, std::move(body), std::move(content_type)};
}

void LoopbackServer::reply_to(std::string target, int status, std::string body,
                              std::map<std::string, std::string> headers) {
  std::lock_guard hold(lock_);
  replies_by_target_[std::move(target)] = {status, std::move(body), "application/json",
                                           std::move(headers)};
}

void LoopbackServer::record(const httplib::Request& req, std::string body,
                            std::vector<SeenPart> parts) {
  SeenRequest seen{req.method,      req.target,       req.version,    {},
                   std::move(body), std::move(parts), req.remote_port};
  for (const auto& [name, value] : req.headers)
    if (!added_by_server(name)) seen.headers.emplace(lower(name), value);
  std::lock_guard hold(lock_);
  seen_.push_back(std::move(seen));
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard hold(lock_);
  return seen_;
}

SeenRequest LoopbackServer::only_request() const {
  auto all = requests();
  EXPECT_EQ(all.size(), 1u);
  // When no request arrived, an empty SeenRequest is returned, so the caller can go on after the
  // failed EXPECT.
  return all.empty() ? SeenRequest{} : all.front();
}

ClosedPort::ClosedPort() {
  // The zeroed address asks for port 0, so the kernel picks a free port, which getsockname then
  // reads. The socket is never put into listening, so connections to it are refused.
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

void clear_proxy_environment() {
  // Both spellings are unset because programs read either the lower- or upper-case form.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

}  // namespace tarnix::testing

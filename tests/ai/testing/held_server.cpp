/*
 * The handler reads each request's body and records its Authorization header. It then holds the
 * first request, and only the first, until release() fulfils the shared future; later requests are
 * answered at once. The destructor releases, so a test that ends without releasing does not leave
 * the first handler blocked.
 */
#include "ai/testing/held_server.h"

namespace tarnix::testing {

HeldServer::HeldServer(std::string path, std::string reply)
    : server_([this, path, reply](httplib::Server& s) {
        s.Post(path, [this, reply](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
          // The whole body is read before holding, so the request has fully arrived by the time
          // wait_until_held returns.
          read_body(req, read);
          {
            std::lock_guard hold(lock_);
            authorizations_.push_back(req.get_header_value("Authorization"));
          }
          // exchange lets exactly one request take the hold, even when two arrive together.
          if (!held_once_.exchange(true)) {
            held_.set_value();
            released_.wait();
          }
          res.set_content(reply, "application/json");
        });
      }) {}

HeldServer::~HeldServer() { release(); }

bool HeldServer::wait_until_held() {
  // A promise's future can be fetched only once, so this may be called only once per server.
  return held_.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

void HeldServer::release() {
  // call_once guards set_value, which would throw if called a second time, because both the test
  // and the destructor call release.
  std::call_once(released_once_, [this] { release_.set_value(); });
}

std::vector<std::string> HeldServer::authorizations() {
  std::lock_guard hold(lock_);
  return authorizations_;
}

}  // namespace tarnix::testing

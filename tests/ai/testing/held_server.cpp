#include "ai/testing/held_server.h"

namespace tarnix::testing {

HeldServer::HeldServer(std::string path, std::string reply)
    : server_([this, path, reply](httplib::Server& s) {
        s.Post(path, [this, reply](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
          read([](const char*, std::size_t) { return true; });
          {
            std::lock_guard hold(lock_);
            authorizations_.push_back(req.get_header_value("Authorization"));
          }
          if (!held_once_.exchange(true)) {
            held_.set_value();
            released_.wait();
          }
          res.set_content(reply, "application/json");
        });
      }) {}

std::vector<std::string> HeldServer::authorizations() {
  std::lock_guard hold(lock_);
  return authorizations_;
}

}  // namespace tarnix::testing

#pragma once

// A loopback site serving one page that would talk to our bridge if it could; it counts the
// requests it got.

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tarnix::testing {

class ForeignSite {
 public:
  ForeignSite(std::string path, std::string file) {
    server_.Get(path, [this, file](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      res.set_content(text.str(), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ForeignSite() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> requests_ = 0;
  std::thread thread_;
};

}  // namespace tarnix::testing

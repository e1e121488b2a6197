#pragma once

// A small W3C WebDriver client for the end-to-end tests: a WebKitWebDriver on a free
// loopback port, and the few commands the tests use. Every call answers a result or the
// driver's error text; nothing here throws.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tarnix::webdriver {

using Json = nlohmann::json;

// One WebKitWebDriver process, ended (SIGTERM, then waited for) with the object.
class DriverProcess {
 public:
  // Starts `path` on 127.0.0.1 and waits up to `ready_within` until it answers /status.
  static Result<std::unique_ptr<DriverProcess>, std::string> start(
      const std::string& path, std::chrono::seconds ready_within);
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Waits for the process to end; answers its wait status.
  int wait();
  // Whether it has ended, without waiting.
  bool ended();

 private:
  DriverProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
  bool reaped_ = false;
};

// The commands of one session on the driver at `port`.
class Session {
 public:
  // New session starting `binary` with `args` through webkitgtk:browserOptions.
  static Result<Session, std::string> create(int port, const std::string& binary,
                                             const std::vector<std::string>& args);
  // An existing session.
  Session(int port, std::string id) : port_(port), id_(std::move(id)) {}

  const std::string& id() const { return id_; }

  // The first element matching `xpath`, polled for until `within` has passed.
  Result<std::string, std::string> find(const std::string& xpath,
                                        std::chrono::milliseconds within) const;
  Result<Json, std::string> click(const std::string& element) const;
  Result<Json, std::string> send_keys(const std::string& element, const std::string& text) const;
  Result<Json, std::string> clear(const std::string& element) const;
  Result<std::string, std::string> text(const std::string& element) const;
  // Runs a function body in the page; answers its return value.
  Result<Json, std::string> execute(const std::string& script) const;
  Result<Json, std::string> end() const;

 private:
  Result<Json, std::string> call(const std::string& method, const std::string& path,
                                 const Json& body) const;
  int port_;
  std::string id_;
};

// The value of a command's answer, or the driver's error as "error: message".
Result<Json, std::string> parse_answer(int status, const std::string& body);

}  // namespace tarnix::webdriver

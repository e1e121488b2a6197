// The WebDriver client for the end-to-end scripts, one command a run:
//   webdriver driver              runs WebKitWebDriver on a free loopback port, prints
//                                 "port N", and ends it on SIGTERM or SIGINT
//   webdriver new BINARY ARGS...  starts a session of BINARY, prints its id
//   webdriver find XPATH          prints the id of the first element matching XPATH
//   webdriver click XPATH         clicks it
//   webdriver type XPATH TEXT     sends TEXT to it as keys
//   webdriver clear XPATH         empties the field
//   webdriver text XPATH          prints its text
//   webdriver exec SCRIPT         runs a function body in the page, prints what it answers
//   webdriver end                 ends the session
// The session's commands take the driver's port from WD_PORT and the session from
// WD_SESSION. Elements are looked for again at each command (the pages draw them anew) and
// waited for up to WD_WAIT seconds (30 when unset).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "webdriver/webdriver.h"

namespace tarnix::webdriver {
namespace {

int usage() {
  std::cerr << "usage: webdriver driver | new BINARY ARGS... | find|click|clear|text XPATH |"
               " type XPATH TEXT | exec SCRIPT | end\n";
  return 2;
}

int failed(const std::string& what) {
  std::cerr << "webdriver: " << what << "\n";
  return 1;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::chrono::milliseconds wait_bound() {
  const std::string bound = env("WD_WAIT");
  const int seconds = bound.empty() ? 30 : std::atoi(bound.c_str());
  return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

int run_driver() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  std::string path = env("WD_DRIVER");
  auto driver = DriverProcess::start(path.empty() ? "WebKitWebDriver" : path,
                                     std::chrono::seconds(60));
  if (!driver) return failed(driver.error());
  std::printf("port %d\n", (*driver)->port());
  std::fflush(stdout);
  const timespec tick{0, 200'000'000};
  while (!(*driver)->ended()) {
    if (sigtimedwait(&ending, nullptr, &tick) > 0) return 0;  // the driver ends with it
  }
  return failed("the driver ended by itself");
}

// Finds the element and acts on it, looking for it again while the page replaces it.
int on_element(const Session& session, const std::string& xpath,
               const std::function<Result<Json, std::string>(const std::string&)>& act) {
  const auto deadline = std::chrono::steady_clock::now() + wait_bound();
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    auto element = session.find(xpath, wait_bound());
    if (!element) return failed(element.error());
    auto done = act(*element);
    if (done) {
      if (!done->is_null()) std::cout << (done->is_string() ? done->get<std::string>() : done->dump()) << "\n";
      return 0;
    }
    last = done.error();
    if (!last.starts_with("stale element") && !last.starts_with("element not interactable") &&
        !last.starts_with("element click intercepted")) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return failed(xpath + ": " + last);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "driver") return run_driver();
  const int port = std::atoi(env("WD_PORT").c_str());
  if (port <= 0) return failed("WD_PORT is not set");
  if (command == "new") {
    if (args.size() < 2) return usage();
    auto session = Session::create(port, args[1], {args.begin() + 2, args.end()});
    if (!session) return failed(session.error());
    std::cout << session->id() << "\n";
    return 0;
  }
  const Session session(port, env("WD_SESSION"));
  if (session.id().empty()) return failed("WD_SESSION is not set");
  if (command == "end") {
    auto ended = session.end();
    return ended ? 0 : failed(ended.error());
  }
  if (command == "exec" && args.size() == 2) {
    auto value = session.execute(args[1]);
    if (!value) return failed(value.error());
    std::cout << value->dump() << "\n";
    return 0;
  }
  if (args.size() < 2) return usage();
  const std::string& xpath = args[1];
  if (command == "find") {
    auto element = session.find(xpath, wait_bound());
    if (!element) return failed(element.error());
    std::cout << *element << "\n";
    return 0;
  }
  if (command == "click" && args.size() == 2) {
    return on_element(session, xpath, [&](const std::string& e) { return session.click(e); });
  }
  if (command == "clear" && args.size() == 2) {
    return on_element(session, xpath, [&](const std::string& e) { return session.clear(e); });
  }
  if (command == "type" && args.size() == 3) {
    return on_element(session, xpath,
                      [&](const std::string& e) { return session.send_keys(e, args[2]); });
  }
  if (command == "text" && args.size() == 2) {
    return on_element(session, xpath, [&](const std::string& e) -> Result<Json, std::string> {
      auto text = session.text(e);
      if (!text) return unexpected(text.error());
      return Json(*text);
    });
  }
  return usage();
}

}  // namespace
}  // namespace tarnix::webdriver

int main(int argc, char** argv) {
  return tarnix::webdriver::run(std::vector<std::string>(argv + 1, argv + argc));
}

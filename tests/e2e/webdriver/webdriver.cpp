/*
 * Drives a WebDriver process over loopback HTTP. DriverProcess::start forks the driver executable
 * on a free loopback port, polls /status until it answers, and then owns the child, ending and
 * reaping it when destroyed. Session::create asks that driver for a session whose capabilities
 * name the program binary and its arguments. Each Session method then sends one request under
 * /session/<id> through call, whose answers parse_answer turns into the "value" or an error text;
 * find retries until an element appears or its time runs out.
 */
#include "webdriver/webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <httplib.h>

namespace tarnix::webdriver {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The key under which WebDriver answers hold an element reference; find reads the element's id
// from it.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// A new session starts the program and waits for its first view: slow on a loaded machine.
constexpr auto kCallBound = std::chrono::seconds(120);

// A port nobody listens on now. The driver binds it a moment later; another program taking
// it meanwhile makes the start fail, never reach anything but loopback.
int free_loopback_port() {
  // A failure anywhere here returns 0, which start reports as no free port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // The address has port 0, so bind lets the kernel choose one, and getsockname reads back which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

httplib::Client client(int port) {
  httplib::Client c(kLoopback, port);
  c.set_connection_timeout(std::chrono::seconds(5));
  // The read timeout is kCallBound because a new session waits for the program to start.
  c.set_read_timeout(kCallBound);
  c.set_write_timeout(std::chrono::seconds(10));
  return c;
}

}  // namespace

// An answer must be a JSON object with "value"; otherwise the status and at most 200 characters of
// the body make the error.
Result<Json, std::string> parse_answer(int status, const std::string& body) {
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("value")) {
    return unexpected("HTTP " + std::to_string(status) + ": " + body.substr(0, 200));
  }
  const Json& value = answer["value"];
  // A non-200 status or an "error" inside value gives "error: message"; for example, 404 with
  // {"value":{"error":"no such element","message":"m"}} gives "no such element: m", the prefix
  // find watches for.
  if (status != 200 || (value.is_object() && value.contains("error"))) {
    const std::string error = value.is_object() ? value.value("error", "unknown error") : "error";
    const std::string message = value.is_object() ? value.value("message", "") : "";
    return unexpected(error + ": " + message);
  }
  return value;
}

Result<std::unique_ptr<DriverProcess>, std::string> DriverProcess::start(
    const std::string& path, std::chrono::seconds ready_within) {
  const int port = free_loopback_port();
  if (!port) return unexpected(std::string("no free loopback port"));
  const std::string port_arg = "--port=" + std::to_string(port);
  const pid_t pid = ::fork();
  if (pid < 0) return unexpected(std::string("fork failed"));
  // In the child, execlp searches PATH, and a failed exec ends the child with 127, which the
  // parent's waitpid below then sees.
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // the caller may hold back the ending signals
    ::execlp(path.c_str(), path.c_str(), port_arg.c_str(), "--host=127.0.0.1", nullptr);
    ::_exit(127);
  }
  // The driver is owned before polling so that every early return below still kills and reaps the
  // child through the destructor.
  std::unique_ptr<DriverProcess> driver(new DriverProcess(pid, port));
  const auto deadline = std::chrono::steady_clock::now() + ready_within;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A child that already ended is marked reaped, so the destructor neither signals nor waits on
    // its pid.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      driver->reaped_ = true;
      return unexpected(path + " ended before it answered");
    }
    httplib::Client c(kLoopback, port);
    c.set_connection_timeout(std::chrono::seconds(1));
    if (auto reply = c.Get("/status"); reply && reply->status == 200) return driver;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return unexpected(path + " did not answer on port " + std::to_string(port));
}

DriverProcess::~DriverProcess() {
  // A reaped child is left alone; otherwise SIGTERM is sent and wait blocks until the child ends.
  if (reaped_) return;
  ::kill(pid_, SIGTERM);
  wait();
}

int DriverProcess::wait() {
  int status = 0;
  // Retries only when a signal interrupts waitpid; any other failure still marks the child reaped,
  // with status 0.
  while (!reaped_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

bool DriverProcess::ended() {
  int status = 0;
  // Non-blocking: the call returns at once when the child is still running.
  if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

Result<Session, std::string> Session::create(int port, const std::string& binary,
                                             const std::vector<std::string>& args) {
  const Json body = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto c = client(port);
  auto reply = c.Post("/session", body.dump(), "application/json");
  if (!reply) return unexpected("no answer to the new session: " + httplib::to_string(reply.error()));
  auto value = parse_answer(reply->status, reply->body);
  if (!value) return unexpected(value.error());
  // The session id must be a string, since every later path is built from it.
  if (!value->is_object() || !(*value)["sessionId"].is_string()) {
    return unexpected("a new session without an id: " + value->dump());
  }
  return Session(port, (*value)["sessionId"].get<std::string>());
}

Result<Json, std::string> Session::call(const std::string& method, const std::string& path,
                                        const Json& body) const {
  auto c = client(port_);
  // end passes an empty path, so its DELETE goes to the session itself.
  const std::string where = "/session/" + id_ + path;
  // Any method other than GET or DELETE is sent as a POST carrying the body.
  httplib::Result reply = method == "GET"      ? c.Get(where)
                          : method == "DELETE" ? c.Delete(where)
                                               : c.Post(where, body.dump(), "application/json");
  if (!reply) return unexpected(method + " " + path + ": " + httplib::to_string(reply.error()));
  return parse_answer(reply->status, reply->body);
}

Result<std::string, std::string> Session::find(const std::string& xpath,
                                               std::chrono::milliseconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::string last;
  // do-while, so at least one attempt is made even when within is zero.
  do {
    auto value = call("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
    if (value && value->is_object() && (*value)[kElementKey].is_string()) {
      return (*value)[kElementKey].get<std::string>();
    }
    last = value ? value->dump() : value.error();
    // Anything but a missing element is an answer to give now.
    if (!value && !last.starts_with("no such element")) return unexpected(last);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return unexpected("nothing matches " + xpath + " (" + last + ")");
}

Result<Json, std::string> Session::click(const std::string& element) const {
  return call("POST", "/element/" + element + "/click", Json::object());
}

Result<Json, std::string> Session::send_keys(const std::string& element,
                                             const std::string& text) const {
  return call("POST", "/element/" + element + "/value", {{"text", text}});
}

Result<Json, std::string> Session::clear(const std::string& element) const {
  return call("POST", "/element/" + element + "/clear", Json::object());
}

Result<std::string, std::string> Session::text(const std::string& element) const {
  // A GET sends no body, so the nullptr passed here is never serialized.
  auto value = call("GET", "/element/" + element + "/text", nullptr);
  if (!value) return unexpected(value.error());
  if (!value->is_string()) return unexpected("not a text: " + value->dump());
  return value->get<std::string>();
}

Result<Json, std::string> Session::execute(const std::string& script) const {
  return call("POST", "/execute/sync", {{"script", script}, {"args", Json::array()}});
}

Result<Json, std::string> Session::end() const { return call("DELETE", "", nullptr); }

}  // namespace tarnix::webdriver

#include "browser_text_area.h"

#include <httplib.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

namespace tarnix::testing {
namespace {

using namespace std::chrono_literals;

// The area reports its value on every input; it polls for commands: "clear", or "set:" and
// a text that goes in with the caret at its end.
constexpr const char* kPage = R"(<!doctype html>
<meta charset="utf-8"><title>text area</title>
<textarea id="area" autofocus style="width:90vw;height:80vh"></textarea>
<script>
const area = document.getElementById('area');
const post = (path, body) => fetch(path, {method: 'POST', body});
area.addEventListener('input', () => post('/value', area.value));
(function announce() {
  if (document.hasFocus() && document.activeElement === area) post('/ready', '');
  else setTimeout(announce, 20);
})();
setInterval(async () => {
  const command = await (await fetch('/command')).text();
  if (command === 'clear') {
    area.value = '';
    post('/value', '');
  } else if (command.startsWith('set:')) {
    area.value = command.slice(4);
    area.setSelectionRange(area.value.length, area.value.length);
    post('/value', area.value);
  }
}, 20);
</script>
)";

}  // namespace

struct BrowserTextArea::Impl {
  explicit Impl(const std::string& display);
  ~Impl();

  // Guards ready, value and command, which the server's handler threads and the test thread share;
  // `changed` is signalled on every /value or /ready post.
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::string value;
  // Holds one pending command; a newer command replaces one the page has not fetched yet.
  std::string command;

  httplib::Server server;
  std::thread serving;
  TempDir profile;
  std::unique_ptr<ChildProcess> browser;
};

BrowserTextArea::Impl::Impl(const std::string& display) {
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  server.Post("/value", [this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex);
    value = req.body;
    changed.notify_all();
  });
  server.Post("/ready", [this](const httplib::Request&, httplib::Response&) {
    std::lock_guard lock(mutex);
    ready = true;
    changed.notify_all();
  });
  server.Get("/command", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // std::exchange hands the command out and clears it, so each command runs once and later polls
    // get an empty body.
    res.set_content(std::exchange(command, {}), "text/plain");
  });
  // Binding before the browser starts provides the port for its URL; listening runs on its own
  // thread so the constructor can go on.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("no port for the page");
  serving = std::thread([this] { server.listen_after_bind(); });

  SpawnOptions options;
  options.quiet = true;
  // A fresh profile folder serves as home and as the XDG folders, with no Wayland display and a
  // disabled session bus. This keeps the browser off the machine's own settings and on the given X
  // display.
  options.env = {{"DISPLAY", display},
                 {"HOME", profile.path()},
                 {"XDG_RUNTIME_DIR", profile.path()},
                 {"XDG_CONFIG_HOME", profile.path() + "/config"},
                 {"XDG_CACHE_HOME", profile.path() + "/cache"},
                 {"WAYLAND_DISPLAY", ""},
                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  browser = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + profile.path() + "/data", "--ozone-platform=x11",
          "--password-store=basic", "--no-default-browser-check", "--window-position=0,0",
          "--window-size=800,600", "--app=http://127.0.0.1:" + std::to_string(port) + "/"},
      options);
  // Blocks for up to 60 s for the page's /ready post, and throws if it does not come.
  std::unique_lock lock(mutex);
  if (!changed.wait_for(lock, 60s, [this] { return ready; })) {
    throw std::runtime_error("the browser's text area did not get the focus");
  }
}

BrowserTextArea::Impl::~Impl() {
  // The group id equals the browser's pid because ChildProcess puts each child in its own process
  // group; killing -group after stop also ends helper processes still running.
  const pid_t group = browser->pid();
  browser->stop();
  // Its helper processes share its process group.
  kill(-group, SIGKILL);
  // server.stop makes listen_after_bind return, and the join after it depends on that.
  server.stop();
  serving.join();
}

BrowserTextArea::BrowserTextArea(const std::string& display)
    : impl_(std::make_unique<Impl>(display)) {}

BrowserTextArea::~BrowserTextArea() = default;

void BrowserTextArea::clear() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->command = "clear";
    // A placeholder that is not empty makes the wait below end only on the page's own post after
    // the command, not on a stale empty value.
    impl_->value = "?";
  }
  wait_for_value([](const std::string& v) { return v.empty(); });
}

void BrowserTextArea::set_text(const std::string& text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->command = "set:" + text;
    // text + "?" never equals text, so an old value that already equals text cannot end the wait
    // early.
    impl_->value = text + "?";
  }
  wait_for_value([&](const std::string& v) { return v == text; });
}

std::string BrowserTextArea::wait_for_value(const std::function<bool(const std::string&)>& done,
                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // The predicate is rechecked under the lock each time `changed` fires. On timeout the current
  // value is answered anyway, so callers must check it themselves.
  impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->value); });
  return impl_->value;
}

}  // namespace tarnix::testing

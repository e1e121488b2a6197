// A clipboard manager that keeps a history, CopyQ, on the X server of a paste line by line:
// the lines Tarnix puts on the clipboard only to paste them stay out of its history, and the
// user's own clipboard, put back, is kept and recorded as before.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/x11/x11.h"
#include "platform/mac_platform.h"
#include "servers.h"
#include "text_window.h"
#include "xclip.h"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
using tarnix::testing::ChildProcess;
using tarnix::testing::SpawnOptions;

template <class T>
Task<void> signal_when_done(Task<T> task, std::promise<void>& done) {
  co_await std::move(task);
  done.set_value();
}

// CopyQ's server on `display`, in a session of its own, and its command line.
class CopyQ {
 public:
  explicit CopyQ(const std::string& display)
      : session_("tarnix" + std::to_string(getpid())),
        options_{{{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}}, false, false, true} {
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"copyq", "-s", session_},
                                             options_);
  }

  // Debian 12's CopyQ (6.4) honours the hint only through the automatic command its own
  // documentation gives for password managers (later versions do it unasked): what its users
  // set up. False while its server does not answer.
  bool ignore_the_transient_hint() {
    return command({"eval", "setCommands([{name: 'Ignore secrets', automatic: true, "
                            "input: 'x-kde-passwordManagerHint', cmd: 'copyq ignore', "
                            "remove: true}])"})
        .has_value();
  }
  ~CopyQ() { (void)command({"exit"}); }

  // What `copyq ARGS` printed; absent when it failed (its server not up yet, say).
  std::optional<std::string> command(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"copyq", "-s", session_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = tarnix::testing::run_command(argv, options_);
    if (result.status != 0) return std::nullopt;
    return result.out;
  }

  // Every text of the history, newest first.
  std::vector<std::string> history() {
    std::vector<std::string> items;
    auto count = command({"count"});
    if (!count) return items;
    for (int i = 0, n = std::stoi(*count); i < n; ++i) {
      items.push_back(command({"read", std::to_string(i)}).value_or("(unreadable)"));
    }
    return items;
  }

  // Waits up to `bound` until it records what is copied: for a while after it says it
  // watches the clipboard it still misses copies. Copies of its own meanwhile.
  bool watching(const std::string& display, std::chrono::seconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < until;) {
      const std::string probe = "probe " + std::to_string(++probes_);
      auto copied = tarnix::testing::xclip_own(display, probe);
      if (records(probe, 3s)) return true;
    }
    return false;
  }

  // Waits up to `bound` until the newest item of the history is `text`.
  template <class Duration>
  bool records(const std::string& text, Duration bound) {
    for (auto until = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
      auto items = history();
      if (!items.empty() && items.front() == text) return true;
    }
    return false;
  }

 private:
  std::string session_;
  SpawnOptions options_;
  std::unique_ptr<ChildProcess> server_;
  int probes_ = 0;
};

TEST(ClipboardHistory, ALineByLinePasteLeavesNoLineInTheManagersHistory) {
  tarnix::testing::XServer server;
  tarnix::testing::TextWindow window(server.display());
  CopyQ copyq(server.display());
  auto rt = runtime::Runtime::create();
  auto desktop = os::x11::create({server.display(), "unix:/nonexistent/pulse", 2s});
  MacPlatform platform(*rt, *desktop, [] { return 100; });
  auto run = [&]<class T>(Task<T> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    rt->spawn(signal_when_done(std::move(task), done));
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "the paste hung";
  };

  bool configured = false;
  for (int i = 0; i < 600 && !(configured = copyq.ignore_the_transient_hint()); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(configured) << "CopyQ's server does not answer";
  // The user's clipboard, recorded as a manager records a copy.
  ASSERT_TRUE(copyq.watching(server.display(), 60s)) << "CopyQ does not watch the clipboard";
  const std::string users = "the user's own text";
  auto xclip = tarnix::testing::xclip_own(server.display(), users);
  ASSERT_TRUE(copyq.records(users, 60s)) << "CopyQ did not record the user's copy";

  std::string reply;
  for (int i = 1; i <= 20; ++i) reply += "reply line " + std::to_string(i) + (i < 20 ? "\n" : "");
  run(platform.save_clipboard());
  run(platform.paste_line_by_line(reply));
  run(platform.restore_clipboard());
  EXPECT_EQ(window.wait_for_text([&](const std::string& t) { return t == reply; }), reply);
  EXPECT_EQ(tarnix::testing::xclip_read(server.display()), users);

  // CopyQ takes the changes of the clipboard in order; a further copy of the user's,
  // recorded, shows that it has looked at everything before it. A bound for a loaded
  // machine: it runs its ignoring command once for each line.
  auto again = tarnix::testing::xclip_own(server.display(), "copied after the paste");
  EXPECT_TRUE(copyq.records("copied after the paste", 180s));
  const std::vector<std::string> history = copyq.history();
  for (const std::string& item : history) {
    EXPECT_FALSE(item.starts_with("reply line")) << "CopyQ recorded \"" << item << "\"";
  }
  EXPECT_NE(std::find(history.begin(), history.end(), users), history.end());
}

}  // namespace
}  // namespace tarnix::platform

// Pasting into real applications, whole and line by line: a web browser's text area and a GTK
// text view, each on an X server of its own. Applications fetch a paste at their own pace and
// more than once; every line must arrive once, in order.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "browser_text_area.h"
#include "os/x11/x11.h"
#include "platform/mac_platform.h"
#include "servers.h"
#include "text_window.h"
#include "xclip.h"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
using tarnix::testing::BrowserTextArea;
using tarnix::testing::TextWindow;
using tarnix::testing::XServer;

// What a test needs of the application it pastes into.
class Application {
 public:
  virtual ~Application() = default;
  virtual void clear() = 0;
  virtual std::string wait_for_text(const std::function<bool(const std::string&)>& done) = 0;
};

class Browser final : public Application {
 public:
  explicit Browser(const std::string& display) : area_(display) {}
  void clear() override { area_.clear(); }
  std::string wait_for_text(const std::function<bool(const std::string&)>& done) override {
    return area_.wait_for_value(done);
  }

 private:
  BrowserTextArea area_;
};

class GtkTextView final : public Application {
 public:
  explicit GtkTextView(const std::string& display) : window_(display) {}
  void clear() override { window_.set_text(""); }
  std::string wait_for_text(const std::function<bool(const std::string&)>& done) override {
    return window_.wait_for_text(done);
  }

 private:
  TextWindow window_;
};

template <class T>
Task<void> deliver(Task<T> task, std::promise<void>& done) {
  co_await std::move(task);
  done.set_value();
}

Task<void> keep(Task<PasteResult> task, std::optional<PasteResult>& result) {
  result = co_await std::move(task);
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "line " + std::to_string(i) + " of " + std::to_string(count) + " \xc3\xa9";
    if (i < count) text += '\n';
  }
  return text;
}

enum class Kind { kBrowser, kGtk };

class PasteIntoApplicationsTest : public ::testing::TestWithParam<Kind> {
 protected:
  // One server and one application per kind while the kind stays the same: starting a browser
  // takes a while.
  static void TearDownTestSuite() {
    app.reset();
    server.reset();
  }

  void SetUp() override {
    if (!server || kind != GetParam()) {
      app.reset();
      server = std::make_unique<XServer>();
      kind = GetParam();
      if (kind == Kind::kBrowser) {
        app = std::make_unique<Browser>(server->display());
      } else {
        app = std::make_unique<GtkTextView>(server->display());
      }
    }
    desktop = os::x11::create({server->display(), "unix:/nonexistent/pulse", 2s});
    platform = std::make_unique<MacPlatform>(*rt, *desktop, [] { return 100; });
    app->clear();
  }

  template <class T>
  void run(Task<T> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    rt->spawn(deliver(std::move(task), done));
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready) << "the paste hung";
  }

  // A paste that must put all of its text in.
  void paste_all(Task<PasteResult> task) {
    std::optional<PasteResult> result;
    run(keep(std::move(task), result));
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << "left on the clipboard: " << result->error().text;
  }

  std::optional<std::string> xclip_read() { return tarnix::testing::xclip_read(server->display()); }

  // Pastes `text` line by line `runs` times into the emptied application; each run must give
  // exactly the text.
  void paste_lines_repeatedly(const std::string& text, int runs) {
    for (int i = 0; i < runs; ++i) {
      app->clear();
      paste_all(platform->paste_line_by_line(text));
      EXPECT_EQ(app->wait_for_text([&](const std::string& t) { return t == text; }), text)
          << "run " << i + 1 << " of " << runs;
    }
  }

  static inline std::unique_ptr<XServer> server;
  static inline std::unique_ptr<Application> app;
  static inline Kind kind;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create();
  std::unique_ptr<os::Os> desktop;
  std::unique_ptr<MacPlatform> platform;
};

TEST_P(PasteIntoApplicationsTest, ThreeLinesLineByLineTenTimes) {
  paste_lines_repeatedly(numbered_lines(3), 10);
}

TEST_P(PasteIntoApplicationsTest, TwentyLinesLineByLineTenTimes) {
  paste_lines_repeatedly(numbered_lines(20), 10);
}

// A workflow's end: the reply pasted, then the user's own clipboard text put back.
TEST_P(PasteIntoApplicationsTest, WholePasteThenRestoreGivesBackTheUsersClipboard) {
  auto xclip = tarnix::testing::xclip_own(server->display(), "the user's own text");

  const std::string reply = "the reply \xe2\x9c\x93\nwith a second line";
  run(platform->save_clipboard());
  paste_all(platform->paste_text(reply));
  run(platform->restore_clipboard());
  EXPECT_EQ(app->wait_for_text([&](const std::string& t) { return t == reply; }), reply);
  EXPECT_EQ(xclip_read(), "the user's own text");

  app->clear();
  run(platform->save_clipboard());
  paste_all(platform->paste_line_by_line(reply));
  run(platform->restore_clipboard());
  EXPECT_EQ(app->wait_for_text([&](const std::string& t) { return t == reply; }), reply);
  EXPECT_EQ(xclip_read(), "the user's own text");
}

INSTANTIATE_TEST_SUITE_P(Applications, PasteIntoApplicationsTest,
                         ::testing::Values(Kind::kBrowser, Kind::kGtk), [](const auto& info) {
                           return info.param == Kind::kBrowser ? "Browser" : "GtkTextView";
                         });

}  // namespace
}  // namespace tarnix::platform

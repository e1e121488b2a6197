#pragma once

// The program's start-up on the headless shell with the real command handler, in a fresh
// HOME, and a page stand-in in window "settings" that listens for every event the commands
// send.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "commands/commands.h"
#include "lib/lib.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"

namespace tarnix::commands::testing {

namespace fs = std::filesystem;

// Two ids the tests give their prompts and history entries.
inline constexpr const char* kA = "00000000-0000-4000-8000-00000000000a";
inline constexpr const char* kB = "00000000-0000-4000-8000-00000000000b";

using shell::Json;
using Reply = std::shared_ptr<shell::HeadlessBackend::PageReply>;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Commands : public ::testing::Test {
 protected:
  Commands() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-commands-XXXXXX").string();
    TARNIX_CHECK(::mkdtemp(pattern.data()) != nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("DISPLAY");
  }
  ~Commands() override {
    if (h_) {
      // As at exit: what the commands started ends before the managed state goes.
      rt_->run_for(std::chrono::seconds(5));
      backend().run_main_tasks();
      h_->app.shutdown();
      rt_->run_for(std::chrono::seconds(5));
    }
    fs::remove_all(home_);
  }

  void SetUp() override { start(); }

  // Start-up as the program does it, with scripted permissions and loopback vendors;
  // `before_setup` may manage state of its own first.
  void start(ai::ApiBases bases = tarnix::testing::closed_api_bases(),
             shell::AppContext context = shell::headless_context(),
             std::function<void(const shell::App&)> before_setup = nullptr) {
    h_.emplace(shell::make_headless_app(
        *rt_,
        [this, bases, before_setup](shell::Builder& b) {
          b.invoke_handler(invoke_handler).setup([this, bases, before_setup](const shell::App& a) {
            a.manage(
                Permissions{[this] { return accessibility_; }, [this] { return microphone_; }});
            if (before_setup) before_setup(a);
            return lib::setup_app(a, bases);
          });
        },
        std::move(context)));
    h_->app.run(lib::on_run_event);
    backend().run_main_tasks();
    for (const char* event :
         {"settings-changed", "prompts-changed", "history-changed", "recording-level",
          "stop-recording", "cancel-recording", "overlay-update", "start-recording"}) {
      backend().page_invoke("settings", "shell:event.listen", {{"event", event}, {"scope", "any"}});
    }
    backend().run_main_tasks();
    backend().clear_delivered_events();
  }

  // A page call, answered once the main thread has run what it queued.
  Reply call(const std::string& name, Json args = Json::object()) {
    Reply reply = backend().page_invoke("settings", name, std::move(args));
    backend().run_main_tasks();
    return reply;
  }
  // Runs the runtime until the page has its answer: an asynchronous command's work runs on
  // real threads.
  Reply settle(Reply reply) {
    for (int i = 0; i < 2000 && !reply->answered; ++i) {
      rt_->run_until_idle();
      backend().run_main_tasks();
      if (!reply->answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reply;
  }

  // The reply text of a call that must succeed.
  std::string ok(const std::string& name, Json args = Json::object()) {
    Reply reply = settle(call(name, std::move(args)));
    EXPECT_TRUE(reply->answered && reply->ok) << name << ": " << reply->error;
    return reply->text;
  }
  std::string failure(const std::string& name, Json args = Json::object()) {
    Reply reply = settle(call(name, std::move(args)));
    EXPECT_TRUE(reply->answered && !reply->ok) << name << " answered " << reply->text;
    return reply->error;
  }

  // Events sent since the last look: name and payload text.
  std::vector<std::pair<std::string, std::string>> events() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : backend().delivered_events()) out.emplace_back(e.event, e.payload_text);
    backend().clear_delivered_events();
    return out;
  }

  const shell::App& app() { return h_->app; }
  shell::HeadlessBackend& backend() { return *h_->backend; }
  app_state::AppState& state() { return app().state<app_state::AppState>(); }
  fs::path data_dir() { return home_ / ".tarnix"; }
  std::string file(std::string_view name) { return read_file(data_dir() / name); }

  fs::path home_;
  bool accessibility_ = false, microphone_ = false;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::optional<shell::HeadlessApp> h_;
};

}  // namespace tarnix::commands::testing

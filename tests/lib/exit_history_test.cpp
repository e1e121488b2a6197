// The way out of the program on a full disk: a history entry the disk had no room for is
// written at exit once there is room, and said lost on stderr when there still is none.
// Runs where TARNIX_FULL_DISK is a folder on a small file system of its own (the ctest entry
// mounts one in a user and mount namespace); skipped elsewhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "lib/exit_path.h"
#include "lib/lib.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "state/history.h"
#include "wiring/history_sink.h"

namespace tarnix::lib {
namespace {

namespace fs = std::filesystem;

class NoEvents final : public wiring::EventEmitter {
 public:
  void emit_to_all(std::string_view, const std::string&) override {}
  void emit_history(std::uint64_t, std::string) override {}
};

class ExitOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* mount = std::getenv("TARNIX_FULL_DISK");
    if (!mount) GTEST_SKIP() << "needs TARNIX_FULL_DISK, a folder on a small file system";
    home_ = fs::path(mount) / "exit-home";
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("DISPLAY");
    h_.emplace(shell::make_headless_app(*rt_, [](shell::Builder& b) {
      b.setup([](const shell::App& a) { return setup_app(a, testing::closed_api_bases()); });
    }));
    ASSERT_FALSE(h_->app.run(on_run_event).has_value());
    h_->backend->run_main_tasks();
    app_state::AppState& state = h_->app.state<app_state::AppState>();
    state.settings.lock()->history_enabled = true;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Takes every byte left, as a download that filled the disk would.
  void fill() {
    std::ofstream filler(home_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void free_space() { fs::remove(home_ / "filler"); }

  void finish_a_run(const std::string& input) {
    state::HistoryEntry entry;
    entry.id = state::Uuid::random_v4();
    entry.prompt_id = entry.id;
    entry.input_text = input;
    entry.output_text = "out";
    entry.model = "m";
    wiring::record_history(h_->app.state<app_state::AppState>(), events_, std::move(entry));
  }

  std::vector<std::string> inputs_on_disk() {
    std::ifstream in(home_ / ".tarnix" / "history.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    if (auto read = state::history_from_text(text)) {
      for (const auto& e : *read) out.push_back(e.input_text);
    }
    return out;
  }

  fs::path home_;
  NoEvents events_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::optional<shell::HeadlessApp> h_;
};

TEST_F(ExitOnAFullDisk, AnEntryKeptInMemoryIsWrittenAtExitOnceThereIsRoom) {
  finish_a_run("saved");
  fill();
  finish_a_run("kept in memory");
  ASSERT_EQ(inputs_on_disk(), (std::vector<std::string>{"saved"}));
  free_space();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(finish_run(h_->app, *rt_, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(inputs_on_disk(), (std::vector<std::string>{"saved", "kept in memory"}));
}

TEST_F(ExitOnAFullDisk, AnEntryThatStillCannotBeWrittenIsSaidLostInOneLine) {
  finish_a_run("saved");
  fill();
  finish_a_run("kept in memory");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(finish_run(h_->app, *rt_, 0), 0);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "tarnix: could not save history.json at exit (No space left on device): the entries "
            "made since its last save are lost\n");
  EXPECT_EQ(inputs_on_disk(), (std::vector<std::string>{"saved"}));
  free_space();
}

}  // namespace
}  // namespace tarnix::lib

// HOME on a small memory file system that fills up: every command whose change cannot reach
// the disk answers why and keeps nothing of it, a finished run's entry waits in memory, and
// once there is room again the next change writes everything. No temporary file stays.
// Runs where TARNIX_FULL_DISK is a folder on a file system of its own (the ctest entry
// mounts one in a user and mount namespace); skipped elsewhere.

#include <cerrno>
#include <cstdlib>

#include "commands/commands_fixture.h"
#include "state/json_text.h"
#include "storage/onboarding.h"
#include "wiring/history_sink.h"

namespace tarnix::commands::testing {
namespace {

class NoEvents final : public wiring::EventEmitter {
 public:
  void emit_to_all(std::string_view, const std::string&) override {}
  void emit_history(std::uint64_t, std::string) override {}
};

state::HistoryEntry entry(const char* input) {
  state::HistoryEntry e;
  e.id = state::Uuid::random_v4();
  e.prompt_id = e.id;
  e.input_text = input;
  e.output_text = "out";
  e.model = "m";
  return e;
}

std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() == ".tmp") out.push_back(f.path().filename());
  }
  return out;
}

class FullDisk : public Commands {
 protected:
  void SetUp() override {
    const char* mount = std::getenv("TARNIX_FULL_DISK");
    if (!mount) GTEST_SKIP() << "needs TARNIX_FULL_DISK, a folder on a small file system";
    fs::remove_all(home_);
    home_ = fs::path(mount) / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    start();
  }

  // Takes every byte left, as a download that filled the disk would.
  void fill() {
    std::ofstream filler(home_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  void free_space() { fs::remove(home_ / "filler"); }

  std::vector<std::string> history_inputs_in_file() {
    auto read = state::history_from_text(file("history.json"));
    std::vector<std::string> out;
    if (read) {
      for (const auto& e : *read) out.push_back(e.input_text);
    }
    return out;
  }

  NoEvents no_events_;
};

// What was not saved, and why.
std::string no_space_for(const char* what) {
  return std::string("Could not save ") + what + ": No space left on device";
}

TEST_F(FullDisk, EveryChangeThatCannotBeWrittenIsRefusedAndTheNextOneWritesAll) {
  wiring::record_history(state(), no_events_, entry("before"));
  const std::string settings_before = ok("get_settings");
  const std::string prompts_before = ok("get_prompts");
  const std::string prompts_file = file("prompts.json");
  fill();
  events();

  Json quiet = Json::parse(settings_before);
  quiet["soundEffectsEnabled"] = false;
  EXPECT_EQ(failure("update_settings", {{"settings", quiet}}), no_space_for("settings"));
  EXPECT_EQ(ok("get_settings"), settings_before);
  EXPECT_EQ(events(), (decltype(events()){{"settings-changed", settings_before}}))
      << "the pages go back to the settings in force";
  EXPECT_EQ(failure("save_prompts", {{"prompts", Json::array()}}), no_space_for("prompts"));
  EXPECT_EQ(failure("add_prompt"), no_space_for("prompts"));
  EXPECT_EQ(ok("get_prompts"), prompts_before);
  EXPECT_EQ(file("prompts.json"), prompts_file);

  ::testing::internal::CaptureStderr();
  wiring::record_history(state(), no_events_, entry("while full"));
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("could not save history.json (No space left on device)"), std::string::npos)
      << told;
  EXPECT_EQ(failure("clear_history"), no_space_for("history"));
  EXPECT_EQ(state().history.copy().size(), 2u) << "the run's entry is kept in memory";
  EXPECT_EQ(history_inputs_in_file(), std::vector<std::string>{"before"});

  EXPECT_EQ(failure("complete_onboarding"), no_space_for("onboarding"));
  EXPECT_FALSE(storage::load_onboarding_completed(data_dir()));
  EXPECT_EQ(failure("save_api_key", {{"provider", "openai"}, {"key", "sk-full"}}),
            "Could not save the API key: writing " +
                (data_dir() / "credentials.json.tmp").string() + " (No space left on device)");
  EXPECT_EQ(temporary_files(data_dir()), std::vector<std::string>{});

  free_space();
  EXPECT_EQ(ok("update_settings", {{"settings", quiet}}), "null");
  EXPECT_FALSE(Json::parse(file("settings.json"))["soundEffectsEnabled"].get<bool>());
  wiring::record_history(state(), no_events_, entry("after"));
  EXPECT_EQ(history_inputs_in_file(), (std::vector<std::string>{"before", "while full", "after"}));
  EXPECT_EQ(ok("complete_onboarding"), "null");
  EXPECT_TRUE(storage::load_onboarding_completed(data_dir()));
  EXPECT_EQ(temporary_files(data_dir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnix::commands::testing

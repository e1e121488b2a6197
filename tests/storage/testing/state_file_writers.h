#pragma once

// Every file of the data folder with its writer and reader, for tables that hold for all.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "state/settings.h"
#include "storage/credentials.h"
#include "storage/onboarding.h"
#include "storage/state_files.h"

namespace tarnix::testkit {

namespace fs = std::filesystem;

struct StateFileWriter {
  const char* name;
  std::function<storage::Saved(const fs::path& dir)> write;
  std::string text;    // what the write leaves in the file
  unsigned mode;       // of the written file, under the mask 022
  std::string record;  // another text that reads as the file's record
  std::function<bool(const fs::path& dir)> reads;  // whether the file in `dir` reads as one
};

inline void PrintTo(const StateFileWriter& writer, std::ostream* out) { *out << writer.name; }

// "settings" for settings.json: a test name for tables over the writers.
inline std::string test_name_of(const ::testing::TestParamInfo<StateFileWriter>& info) {
  const std::string name = info.param.name;
  return name.substr(0, name.find('.'));
}

inline const std::vector<StateFileWriter>& state_file_writers() {
  using namespace storage;
  static const std::vector<StateFileWriter> writers{
      {"settings.json", [](const fs::path& d) { return save_settings_file(d, {}); },
       state::pretty_text(state::to_file_json(state::AppSettings{})), 0644,
       R"({"historyEnabled": false})",
       [](const fs::path& d) { return bool(read_state_file(d, kSettingsFile, state::settings_raw_from_text)); }},
      {"prompts.json", [](const fs::path& d) { return save_prompts_file(d, {}); }, "[]", 0644,
       "[ ]", [](const fs::path& d) { return bool(read_state_file(d, kPromptsFile, state::prompts_from_text)); }},
      {"history.json", [](const fs::path& d) { return save_history_file(d, {}); }, "[]", 0644,
       "[ ]", [](const fs::path& d) { return bool(read_state_file(d, kHistoryFile, state::history_from_text)); }},
      {"onboarding.json", [](const fs::path& d) { return save_onboarding_completed(d); },
       "{\n  \"completed\": true\n}", 0644, "[true]",
       [](const fs::path& d) { return load_onboarding_completed(d); }},
      {"credentials.json",
       [](const fs::path& d) { return save_credentials(d / "credentials.json", {{"openai", "sk-new"}}); },
       "{\n  \"openai\": \"sk-new\"\n}", 0600, R"({"openai": "sk-old"})",
       [](const fs::path& d) { return !load_credentials(d / "credentials.json").empty(); }},
  };
  return writers;
}

}  // namespace tarnix::testkit

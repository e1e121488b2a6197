#pragma once

// The JSON state files of the data folder: the common write steps and read steps, and the
// writers of settings.json, prompts.json and history.json.

#include <string_view>
#include <utility>
#include <vector>

#include "state/records.h"
#include "state/settings.h"
#include "storage/files.h"

namespace tarnix::storage {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kPromptsFile = "prompts.json";
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::string_view kOnboardingFile = "onboarding.json";

// Creates the private data folder and replaces `name` in it with the pretty text of `tree`,
// through the sibling "{name}.tmp". Errors: "creating data directory {dir}", "writing {}",
// "renaming {} -> {}".
Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree);

// The record that `read_text` finds in the file; a failure says whether the file is
// missing, unreadable or malformed ("decoding {file}").
template <class Reader>
auto read_state_file(const fs::path& dir, std::string_view name, Reader read_text)
    -> FileRead<std::decay_t<decltype(*read_text(std::string_view()))>> {
  const fs::path file = dir / name;
  auto text = read_file_text(file);
  if (!text) return unexpected(std::move(text).error());
  auto record = read_text(*text);
  if (!record) {
    return unexpected(ReadFailure{ReadFailure::Kind::Malformed, "decoding " + file.string()});
  }
  return std::move(*record);
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings);
Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts);
Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries);

}  // namespace tarnix::storage

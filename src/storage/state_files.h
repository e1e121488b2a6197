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

// Whether a text reads as a file's record: reads_as<state::prompts_from_text>, say.
using RecordCheck = bool (*)(std::string_view text);

template <auto read_text>
bool reads_as(std::string_view text) {
  return static_cast<bool>(read_text(text));
}

// Creates the private data folder and replaces `name` in it with the pretty text of `tree`,
// through the sibling "{name}.tmp". The first time this process replaces the file, a file
// there that it could not read is kept aside first (see keep_aside): one that failed its
// last read_state_file, or, when the process has not read it, one that fails `is_record`
// now. A file this process read or wrote itself is replaced as it is. When the move fails,
// the write fails and the file stays. Errors: "creating data directory {dir}", "renaming
// {file} -> {aside}", "writing {}", "renaming {} -> {}".
Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree,
                       RecordCheck is_record);

// Remembers how a read of `file` ended (no failure: the record was read), for the first
// write of the file by write_state_file.
void note_read(const fs::path& file, const ReadFailure* failure);

// The record that `read_text` finds in the file; a failure says whether the file is
// missing, unreadable or malformed ("decoding {file}").
template <class Reader>
auto read_state_file(const fs::path& dir, std::string_view name, Reader read_text)
    -> FileRead<std::decay_t<decltype(*read_text(std::string_view()))>> {
  const fs::path file = dir / name;
  auto text = read_file_text(file);
  if (!text) {
    note_read(file, &text.error());
    return unexpected(std::move(text).error());
  }
  auto record = read_text(*text);
  if (!record) {
    const ReadFailure malformed{ReadFailure::Kind::Malformed, "decoding " + file.string()};
    note_read(file, &malformed);
    return unexpected(malformed);
  }
  note_read(file, nullptr);
  return std::move(*record);
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings);
Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts);
Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries);

}  // namespace tarnix::storage

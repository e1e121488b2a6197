#pragma once

// The JSON state files of the data folder: the common write steps and read steps, and the
// writers of settings.json, prompts.json and history.json.

#include <cstdint>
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

// Removes what a save killed on its way left of each state file of the data folder (those
// above, credentials.json and volume.json): the partial "{file}.tmp" beside the file it
// was to replace (through a symbolic link, beside the link's end). Run it at the start,
// before anything saves.
void remove_partial_saves(const fs::path& dir);

// Whether a text reads as a file's record: reads_as<state::prompts_from_text>, say.
using RecordCheck = bool (*)(std::string_view text);

template <auto read_text>
bool reads_as(std::string_view text) {
  return static_cast<bool>(read_text(text));
}

// Orders the saves of one file by the age of what they save: taken together with the copy
// that is saved, under the lock of the value copied, it is larger for a newer copy. Counts
// up across the whole process.
using SaveOrder = std::uint64_t;
SaveOrder next_save_order();

// Creates the private data folder and replaces `name` in it with the pretty text of `tree`,
// through the sibling "{name}.tmp". A write whose `order` is older than one that already
// reached the file writes nothing and succeeds: the newer copy stays. A `name` that is a
// symbolic link is written through it (resolve_links): the file it leads to is replaced in
// its own folder, beside its own ".tmp", and keeps its mode. The first time this process
// replaces the file, a file there that it could not read is kept aside first (see
// keep_aside): one that failed its last read_state_file, or, when the process has not read
// it, one that fails `is_record` now. A file this process read or wrote itself is replaced
// as it is. When the move fails, the write fails and the file stays. Errors: "creating data directory {dir}", "renaming
// {file} -> {aside}", "writing {}", "renaming {} -> {}".
Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree,
                       RecordCheck is_record, SaveOrder order = next_save_order());

// The same with the text already laid out. A text longer than kMaxFileBytes, or a tree of
// more than kMaxJsonValues values, is never written: "writing {path}", with the cause
// file_too_large.
Saved write_state_text(const fs::path& dir, std::string_view name, const std::string& text,
                       RecordCheck is_record, SaveOrder order = next_save_order());

// Remembers how a read of `file` ended (no failure: the record was read), for the first
// write of the file by write_state_file.
void note_read(const fs::path& file, const ReadFailure* failure);

// The record that `read_text` finds in the file; a failure says whether the file is
// missing, unreadable (too large to read, or too large to parse in the memory there is) or
// malformed ("decoding {file}").
template <class Reader>
auto read_state_file(const fs::path& dir, std::string_view name, Reader read_text)
    -> FileRead<std::decay_t<decltype(*read_text(std::string_view()))>> {
  using Record = std::decay_t<decltype(*read_text(std::string_view()))>;
  const fs::path file = dir / name;
  auto record = read_in_bounded_memory(file, [&]() -> FileRead<Record> {
    auto text = read_file_text(file);
    if (!text) return unexpected(std::move(text).error());
    auto read = read_text(*text);
    if (!read) return unexpected(ReadFailure{ReadFailure::Kind::Malformed, "decoding " + file.string()});
    return std::move(*read);
  });
  note_read(file, record ? nullptr : &record.error());
  return record;
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings,
                         SaveOrder order = next_save_order());
Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts,
                        SaveOrder order = next_save_order());
// history.json's text of the newest entries whose file stays within both bounds, and how
// many of the oldest it leaves out for that.
struct HistoryText {
  std::string text;
  std::size_t left_out = 0;
};
HistoryText history_text_within(const std::vector<state::HistoryEntry>& entries,
                                std::size_t max_bytes, std::size_t max_values);

// Writes the newest entries that a read takes back whole (history_text_within with the read
// bounds); `left_out`, when given, learns how many of the oldest were left out.
Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries,
                        SaveOrder order = next_save_order(), std::size_t* left_out = nullptr);

}  // namespace tarnix::storage

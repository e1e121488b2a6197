#include "storage/state_files.h"

#include "state/json_text.h"

namespace tarnix::storage {
namespace {

template <class T>
state::Json file_list(const std::vector<T>& items) {
  state::Json list = state::Json::array();
  for (const auto& item : items) list.push_back(state::to_file_json(item));
  return list;
}

}  // namespace

Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree) {
  if (const auto ec = make_private_dir(dir)) {
    return unexpected(Error{"creating data directory " + dir.string(), ec});
  }
  const fs::path target = dir / name;
  const std::string text = state::pretty_text(tree);
  const auto lock = lock_file(target);
  return replace_file(target, fs::path(target) += ".tmp", text, Access::Default);
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings) {
  return write_state_file(dir, kSettingsFile, state::to_file_json(settings));
}

Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts) {
  return write_state_file(dir, kPromptsFile, file_list(prompts));
}

Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries) {
  return write_state_file(dir, kHistoryFile, file_list(entries));
}

}  // namespace tarnix::storage

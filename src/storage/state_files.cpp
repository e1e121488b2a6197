#include "storage/state_files.h"

#include <map>
#include <mutex>

#include "state/json_text.h"

namespace tarnix::storage {
namespace {

template <class T>
state::Json file_list(const std::vector<T>& items) {
  state::Json list = state::Json::array();
  for (const auto& item : items) list.push_back(state::to_file_json(item));
  return list;
}

// What this process knows of a state file's text on disk.
enum class Known {
  Nothing,     // not read, or nothing there to read
  Readable,    // read as the record, or written by this process
  Unreadable,  // a file whose last read failed
};

class KnownFiles {
 public:
  static KnownFiles& instance() {
    static KnownFiles files;
    return files;
  }

  Known get(const fs::path& file) {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(key(file));
    return found == known_.end() ? Known::Nothing : found->second;
  }
  void set(const fs::path& file, Known known) {
    std::lock_guard lock(mutex_);
    known_[key(file)] = known;
  }

 private:
  static std::string key(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
  }

  std::mutex mutex_;
  std::map<std::string, Known> known_;  // a handful of files; never shrinks
};

// Whether replacing `file` now would destroy something this process could not read. A
// folder where the file should be is not counted: the write fails on it without harm.
bool holds_unreadable(const fs::path& file, RecordCheck is_record) {
  switch (KnownFiles::instance().get(file)) {
    case Known::Readable:
      return false;
    case Known::Unreadable: {
      std::error_code ec;
      return fs::is_regular_file(file, ec);
    }
    case Known::Nothing:
      break;
  }
  const auto text = read_file_text(file);
  return text ? !is_record(*text) : text.error().holds_data();
}

}  // namespace

void note_read(const fs::path& file, const ReadFailure* failure) {
  Known known = Known::Readable;
  if (failure != nullptr) known = failure->holds_data() ? Known::Unreadable : Known::Nothing;
  KnownFiles::instance().set(file, known);
}

Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree,
                       RecordCheck is_record) {
  if (const auto ec = make_private_dir(dir)) {
    return unexpected(Error{"creating data directory " + dir.string(), ec});
  }
  const fs::path target = dir / name;
  const std::string text = state::pretty_text(tree);
  const auto lock = lock_file(target);
  KnownFiles& known = KnownFiles::instance();
  if (holds_unreadable(target, is_record)) {
    auto aside = keep_aside(target);
    if (!aside) return unexpected(std::move(aside).error());
    known.set(target, Known::Nothing);
  }
  auto saved = replace_file(target, fs::path(target) += ".tmp", text, Access::Default);
  if (saved) known.set(target, Known::Readable);
  return saved;
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings) {
  return write_state_file(dir, kSettingsFile, state::to_file_json(settings),
                          reads_as<state::settings_raw_from_text>);
}

Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts) {
  return write_state_file(dir, kPromptsFile, file_list(prompts),
                          reads_as<state::prompts_from_text>);
}

Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries) {
  return write_state_file(dir, kHistoryFile, file_list(entries),
                          reads_as<state::history_from_text>);
}

}  // namespace tarnix::storage

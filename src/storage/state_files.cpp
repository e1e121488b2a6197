/*
 * Writes the JSON state files along one path: a size bound, the private folder, link resolution,
 * the file lock, then a stale-save check and a keep-aside check, then replacement through a ".tmp"
 * sibling. A process-wide registry (KnownFiles), fed by reads through note_read and by successful
 * writes, holds both checks' state per file. Orders from next_save_order let an older save that
 * arrives late be dropped. History is trimmed from its oldest end so that its text stays within
 * the same bounds the read applies.
 */
#include "storage/state_files.h"

#include <atomic>
#include <map>
#include <mutex>

#include "state/json_text.h"
#include "storage/credentials.h"
#include "storage/kept_volume.h"

namespace tarnix::storage {
namespace {

// Converts each item to its file JSON, keeping the vector's order.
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

// Process-wide map from a normalized path to what is known of that file and which save last
// reached it. Every member takes the mutex, so reads and saves on different threads share one
// view.
class KnownFiles {
 public:
  // A function-local static is built on first use, and the language makes that construction
  // thread-safe.
  static KnownFiles& instance() {
    static KnownFiles files;
    return files;
  }

  Known get(const fs::path& file) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(key(file));
    // A path never seen reads as Nothing, which makes holds_unreadable judge the file from disk.
    return found == files_.end() ? Known::Nothing : found->second.known;
  }
  void set(const fs::path& file, Known known) {
    std::lock_guard lock(mutex_);
    // operator[] creates a missing entry, leaving its written order at 0.
    files_[key(file)].known = known;
  }
  // Whether a save newer than `order` has already reached the file.
  bool newer_written(const fs::path& file, SaveOrder order) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(key(file));
    // The comparison is strict. With written 5, a save of order 5 still goes ahead, while one of
    // order 4 is skipped.
    return found != files_.end() && found->second.written > order;
  }
  void written(const fs::path& file, SaveOrder order) {
    std::lock_guard lock(mutex_);
    auto& state = files_[key(file)];
    state.known = Known::Readable;
    state.written = order;
  }

 private:
  // The path is made absolute and lexically normal, so "dir/./settings.json" and
  // "dir/settings.json" share one entry. Links are not followed here. If absolute fails, the given
  // path is normalized instead.
  static std::string key(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    return (ec ? file : absolute).lexically_normal().string();
  }

  struct File {
    Known known = Known::Nothing;
    SaveOrder written = 0;  // of the newest save that reached it
  };
  std::mutex mutex_;
  std::map<std::string, File> files_;  // a handful of files; never shrinks
};

// Whether replacing `file`, which the state file `path` names, would now destroy something
// this process could not read. A folder where the file should be is not counted: the write
// fails on it without harm.
bool holds_unreadable(const fs::path& path, const fs::path& file, RecordCheck is_record) {
  // Readable means this process read or wrote the file, so nothing unseen is lost. Unreadable is
  // only rechecked for still being a regular file, so a removed file or a folder there does not
  // count.
  switch (KnownFiles::instance().get(path)) {
    case Known::Readable:
      return false;
    case Known::Unreadable: {
      std::error_code ec;
      return fs::is_regular_file(file, ec);
    }
    case Known::Nothing:
      break;
  }
  // With nothing known, the file is read now, under the same memory bound a read uses, and judged
  // by is_record.
  const auto record = read_in_bounded_memory(file, [&]() -> FileRead<bool> {
    auto text = read_file_text(file);
    if (!text) return unexpected(std::move(text).error());
    return is_record(*text);
  });
  // Text that fails is_record counts as unreadable. A read failure counts only when holds_data()
  // says the file has content to lose.
  return record ? !*record : record.error().holds_data();
}

}  // namespace

// No failure gives Readable. A failure holding data gives Unreadable. Any other failure gives
// Nothing, so the next write checks the file itself.
void note_read(const fs::path& file, const ReadFailure* failure) {
  Known known = Known::Readable;
  if (failure != nullptr) known = failure->holds_data() ? Known::Unreadable : Known::Nothing;
  KnownFiles::instance().set(file, known);
}

SaveOrder next_save_order() {
  // Atomic pre-increment gives each caller a distinct value across threads. The first is 1, above
  // the 0 of a fresh entry.
  static std::atomic<SaveOrder> last = 0;
  return ++last;
}

namespace {

Error too_large(const fs::path& path) {
  return {"writing " + path.string(), std::make_error_code(std::errc::file_too_large)};
}

// A state file's text at one level of nesting inside the top array.
std::string indented(std::string_view text) {
  // Every line gets two leading spaces: the first from this start, the others after each newline.
  // For example, "{\n  \"a\": 1\n}" becomes "  {\n    \"a\": 1\n  }". The reserve adds an eighth
  // for the indents.
  std::string out = "  ";
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t line = 0;;) {
    const std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos) {
      out.append(text.substr(line));
      return out;
    }
    out.append(text.substr(line, end + 1 - line));
    out += "  ";
    line = end + 1;
  }
}

}  // namespace

Saved write_state_file(const fs::path& dir, std::string_view name, const state::Json& tree,
                       RecordCheck is_record, SaveOrder order) {
  // What a read would refuse is never written: the file it would replace stays.
  if (state::count_values(tree) > state::kMaxJsonValues) return unexpected(too_large(dir / name));
  return write_state_text(dir, name, state::pretty_text(tree), is_record, order);
}

Saved write_state_text(const fs::path& dir, std::string_view name, const std::string& text,
                       RecordCheck is_record, SaveOrder order) {
  // The size is checked before any folder is created, so an oversized save leaves the disk
  // untouched.
  if (text.size() > kMaxFileBytes) return unexpected(too_large(dir / name));
  if (const auto ec = make_private_dir(dir)) {
    return unexpected(Error{"creating data directory " + dir.string(), ec});
  }
  const fs::path path = dir / name;
  // The lock, the aside copy and ".tmp" all use the link's end, while KnownFiles stays keyed by
  // the unresolved path.
  const auto file = resolve_links(path);
  if (!file) return unexpected(file.error());
  // The lock is held until return, across the stale check, the keep-aside and the replacement.
  const auto lock = lock_file(*file);
  KnownFiles& known = KnownFiles::instance();
  // If saves ordered 7 and 8 run and 8 lands first, 7 returns saved() without writing, so the
  // newer copy stays.
  if (known.newer_written(path, order)) return saved();
  if (holds_unreadable(path, *file, is_record)) {
    auto aside = keep_aside(*file);
    if (!aside) return unexpected(std::move(aside).error());
    // Once the old file is set aside, nothing is there, so the entry is reset to Nothing.
    known.set(path, Known::Nothing);
  }
  auto saved = replace_file(*file, fs::path(*file) += ".tmp", text,
                            access_through(path, *file, Access::Default));
  // Only a successful replace records the order. After a failure, the registry is unchanged, so a
  // retry with the same order is not skipped.
  if (saved) known.written(path, order);
  return saved;
}

void remove_partial_saves(const fs::path& dir) {
  for (const std::string_view name : {kSettingsFile, kPromptsFile, kHistoryFile, kOnboardingFile,
                                      kCredentialsFile, kVolumeFile}) {
    const auto file = resolve_links(dir / name);
    // A name whose links cannot be resolved is skipped.
    if (!file) continue;
    const fs::path temp = fs::path(*file) += ".tmp";
    std::error_code ec;
    // symlink_status does not follow links, so only a plain regular ".tmp" is removed; a link or
    // folder with that name stays. Errors are ignored.
    if (fs::symlink_status(temp, ec).type() == fs::file_type::regular) fs::remove(temp, ec);
  }
}

Saved save_settings_file(const fs::path& dir, const state::AppSettings& settings,
                         SaveOrder order) {
  return write_state_file(dir, kSettingsFile, state::to_file_json(settings),
                          reads_as<state::settings_raw_from_text>, order);
}

Saved save_prompts_file(const fs::path& dir, const std::vector<state::Prompt>& prompts,
                        SaveOrder order) {
  return write_state_file(dir, kPromptsFile, file_list(prompts),
                          reads_as<state::prompts_from_text>, order);
}

// Walks from the end of entries (the newest) and stops at the first entry that would break either
// bound. The kept entries are therefore a contiguous newest tail, and a small older entry after a
// large one is still left out.
HistoryText history_text_within(const std::vector<state::HistoryEntry>& entries,
                                std::size_t max_bytes, std::size_t max_values) {
  std::vector<std::string> texts;     // newest first
  std::size_t bytes = 2, values = 1;  // "[]", the array
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const state::Json tree = state::to_file_json(*it);
    std::string text = indented(state::pretty_text(tree));
    // Two kept entries of 10 bytes give "[\n" + 10 + ",\n" + 10 + "\n]" = 26 bytes, which equals 2
    // + 12 + 12.
    const std::size_t more_bytes = text.size() + 2;  // a line break, and a comma or "\n"
    const std::size_t more_values = state::count_values(tree);
    if (bytes + more_bytes > max_bytes || values + more_values > max_values) break;
    bytes += more_bytes;
    values += more_values;
    texts.push_back(std::move(text));
  }
  HistoryText out;
  // The leftovers are always the oldest entries, because the loop took from the newest end without
  // gaps.
  out.left_out = entries.size() - texts.size();
  // No entry fits, or there are none, so the text is the "[]" already counted in bytes.
  if (texts.empty()) {
    out.text = "[]";
    return out;
  }
  out.text.reserve(bytes);
  out.text = "[";
  // Reversed again, so the file lists the oldest entry first, in the same order as the input.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    if (it != texts.rbegin()) out.text += ',';
    out.text += '\n';
    out.text += *it;
  }
  out.text += "\n]";
  return out;
}

Saved save_history_file(const fs::path& dir, const std::vector<state::HistoryEntry>& entries,
                        SaveOrder order, std::size_t* left_out) {
  // Uses kMaxFileBytes and kMaxJsonValues, the limits write_state_text and write_state_file refuse
  // above. The text is built within them, so it goes through write_state_text without a separate
  // value count.
  HistoryText history = history_text_within(entries, kMaxFileBytes, state::kMaxJsonValues);
  if (left_out) *left_out = history.left_out;
  return write_state_text(dir, kHistoryFile, history.text, reads_as<state::history_from_text>,
                          order);
}

}  // namespace tarnix::storage

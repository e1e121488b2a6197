#include "app_state/app_state.h"

#include <cstdio>

#include "state/history.h"
#include "state/prompts.h"
#include "storage/data_dir.h"
#include "storage/state_files.h"

namespace tarnix::app_state {
namespace {

using state::AppSettings;
using state::HistoryEntry;
using state::Prompt;

AppSettings load_settings(const std::filesystem::path& dir) {
  const auto raw =
      storage::read_state_file(dir, storage::kSettingsFile, state::settings_raw_from_text);
  return raw ? raw->into_settings() : AppSettings{};
}

// A file that exists but cannot be read stays as it is: the built-in prompts live in memory
// only, and the file is kept aside when the list is first written.
std::vector<Prompt> load_prompts(const std::filesystem::path& dir) {
  auto read = storage::read_state_file(dir, storage::kPromptsFile, state::prompts_from_text);
  if (read && !read->empty()) return std::move(*read);
  auto prompts = state::default_prompts();
  if (read || read.error().kind == storage::ReadFailure::Kind::Missing) {
    (void)storage::save_prompts_file(dir, prompts);
  }
  return prompts;
}

std::vector<HistoryEntry> load_history(const std::filesystem::path& dir, std::int32_t max_items) {
  auto read = storage::read_state_file(dir, storage::kHistoryFile, state::history_from_text);
  return read ? state::trim_history(std::move(*read), max_items) : std::vector<HistoryEntry>{};
}

}  // namespace

std::unique_ptr<AppState> AppState::create(ai::ApiBases api_bases) {
  const std::filesystem::path dir = storage::data_dir();
  storage::remove_partial_saves(dir);
  return std::make_unique<AppState>(dir, std::move(api_bases));
}

AppState::AppState(std::filesystem::path dir, ai::ApiBases bases)
    : data_dir(std::move(dir)),
      api_bases(std::move(bases)),
      settings(load_settings(data_dir)),
      prompts(load_prompts(data_dir)),
      history(load_history(data_dir, settings.lock()->max_history_items)),
      providers(ai::AiProviders::create(settings.lock()->ollama_base_url, api_bases)) {}

void reinitialize_ai_clients(AppState& state) {
  std::string ollama_base_url = state.settings.lock()->ollama_base_url;
  ai::AiProviders set = ai::AiProviders::create(std::move(ollama_base_url), state.api_bases);
  std::swap(*state.providers.lock(), set);
  // The old set goes here, after the lock: its last copy closes the client's connections.
}

namespace {

// A copy of the value with the order of its save, taken under one lock, so that of two
// saves the newer copy is the one that stays on disk.
template <class T>
std::pair<T, storage::SaveOrder> copy_to_save(Locked<T>& value) {
  auto locked = value.lock();
  return {*locked, storage::next_save_order()};
}

template <class T, class Save>
storage::Saved change_and_save(Locked<T>& value, const std::function<void(T&)>& edit, Save save) {
  T before;
  {
    auto locked = value.lock();
    before = *locked;
    edit(*locked);
  }
  storage::Saved saved = save();
  if (!saved) *value.lock() = std::move(before);
  return saved;
}

void tell_unsaved_history(const storage::Error& error) {
  std::fprintf(stderr,
               "tarnix: could not save history.json (%s): the history is kept in memory and "
               "saved with its next change\n",
               error.cause.message().c_str());
}

}  // namespace

storage::Saved save_settings(AppState& state) {
  auto [settings, order] = copy_to_save(state.settings);
  return storage::save_settings_file(state.data_dir, settings, order);
}

storage::Saved persist_prompts(AppState& state) {
  auto [prompts, order] = copy_to_save(state.prompts);
  return storage::save_prompts_file(state.data_dir, prompts, order);
}

storage::Saved change_settings(AppState& state,
                               const std::function<void(state::AppSettings&)>& edit) {
  return change_and_save(state.settings, edit, [&] { return save_settings(state); });
}

storage::Saved change_prompts(AppState& state,
                              const std::function<void(std::vector<state::Prompt>&)>& edit) {
  return change_and_save(state.prompts, edit, [&] { return persist_prompts(state); });
}

HistoryCopy numbered_history(AppState& state) {
  auto history = state.history.lock();
  return {++state.history_copies, *history};
}

HistoryChange change_history(AppState& state,
                             const std::function<void(std::vector<state::HistoryEntry>&)>& edit,
                             IfUnsaved if_unsaved) {
  const std::lock_guard writer(state.history_writer);
  // Only changes under the writer change the list, so this copy stays current until the
  // commit below.
  std::vector<state::HistoryEntry> entries = state.history.copy();
  edit(entries);
  const auto max_items = state.settings.lock()->max_history_items;
  std::vector<state::HistoryEntry> file = state::trim_history(entries, max_items);
  std::size_t left_out = 0;
  HistoryChange change{
      storage::save_history_file(state.data_dir, file, storage::next_save_order(), &left_out),
      std::nullopt};
  if (!change.saved) {
    if (if_unsaved == IfUnsaved::Undo) return change;
    if (!state.history_unsaved.exchange(true)) tell_unsaved_history(change.saved.error());
  } else {
    state.history_unsaved = false;
    // What the file cannot hold is not shown either.
    if (left_out > 0)
      entries.assign(file.begin() + static_cast<std::ptrdiff_t>(left_out), file.end());
  }
  auto history = state.history.lock();
  *history = std::move(entries);
  change.changed = HistoryCopy{++state.history_copies, *history};
  return change;
}

storage::Saved save_history(AppState& state) {
  const auto unchanged = [](std::vector<state::HistoryEntry>&) {};
  return change_history(state, unchanged, IfUnsaved::Keep).saved;
}

}  // namespace tarnix::app_state

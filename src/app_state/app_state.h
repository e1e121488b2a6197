#pragma once

// The one shared state of the running program: the data folder and four separately locked
// members. Take one lock at a time, copy or change, release; write files from a copy, after
// the lock is released.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/providers.h"
#include "app_state/locked.h"
#include "state/records.h"
#include "state/settings.h"
#include "storage/files.h"

namespace tarnix::app_state {

class AppState {
 public:
  // Computes the data folder and loads everything from it. Never fails: every problem
  // falls back to that member's default. The only file it may write is prompts.json.
  static std::unique_ptr<AppState> create(ai::ApiBases api_bases = {});

  // Loads from the given data folder, in this order: settings, prompts, history.
  AppState(std::filesystem::path data_dir, ai::ApiBases api_bases);

  const std::filesystem::path data_dir;
  const ai::ApiBases api_bases;  // where every provider set of this state reaches the vendors
  Locked<state::AppSettings> settings;
  Locked<std::vector<state::Prompt>> prompts;        // in the user's order
  Locked<std::vector<state::HistoryEntry>> history;  // oldest first
  // Built from the `ollama_base_url` of the settings loaded above; replaced whole.
  Locked<ai::AiProviders> providers;

  // Held by change_history across one change of the history and its save, so that changes
  // reach history.json one at a time, in order. Nothing but that is done under it.
  std::mutex history_writer;
  // Under the history lock: the number of the last numbered copy of the history.
  std::uint64_t history_copies = 0;
  // Main thread only: the number of the newest copy sent to the pages.
  std::uint64_t history_announced = 0;
  // Whether the history in memory holds more than history.json, after a failed save.
  std::atomic<bool> history_unsaved{false};
};

// A copy of the history with its number: a copy taken later has a larger one.
struct HistoryCopy {
  std::uint64_t number = 0;
  std::vector<state::HistoryEntry> entries;
};
HistoryCopy numbered_history(AppState&);

// Builds a new provider set from the current Ollama address, the environment and
// credentials.json, with no lock held, then swaps it in. Requests that copied the old set
// keep their copies.
void reinitialize_ai_clients(AppState&);

// Each writes its file from a copy taken under the lock; of two saves the newer copy is the
// one left on disk.
storage::Saved save_settings(AppState&);
storage::Saved persist_prompts(AppState&);

// Changes the settings or the prompt list by `edit` and saves the result. When the save
// fails, the value from before the edit comes back: memory and file stay one. Main thread:
// nothing else changes these two meanwhile.
storage::Saved change_settings(AppState&, const std::function<void(state::AppSettings&)>& edit);
storage::Saved change_prompts(AppState&,
                              const std::function<void(std::vector<state::Prompt>&)>& edit);

// What a history change does with its edit when history.json cannot be written: a page's
// edit is undone; a finished run's entry is kept in memory, said on stderr, and written by
// the next change that reaches the file.
enum class IfUnsaved { Undo, Keep };

struct HistoryChange {
  storage::Saved saved;
  // The history after the change, when it changed (also when kept unsaved).
  std::optional<HistoryCopy> changed;
};

// One change of the history and its save, after every change that came before it. The file
// holds the list trimmed to maxHistoryItems (the list in memory is not), and never more of
// it than a read takes back: older entries beyond that are left out of both. Blocks for the
// write: call it off the main thread.
HistoryChange change_history(AppState&,
                             const std::function<void(std::vector<state::HistoryEntry>&)>& edit,
                             IfUnsaved if_unsaved);
storage::Saved save_history(AppState&);  // a change that changes nothing

}  // namespace tarnix::app_state

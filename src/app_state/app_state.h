#pragma once

// The one shared state of the running program: the data folder and four separately locked
// members. Take one lock at a time, copy or change, release; write files from a copy, after
// the lock is released.

#include <filesystem>
#include <memory>
#include <vector>

#include "ai/providers.h"
#include "app_state/locked.h"
#include "state/records.h"
#include "state/settings.h"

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
};

// Builds a new provider set from the current Ollama address, the environment and
// credentials.json, with no lock held, then swaps it in. Requests that copied the old set
// keep their copies.
void reinitialize_ai_clients(AppState&);

// Each writes its file from a copy taken under the lock; of two saves the newer copy is the
// one left on disk; errors are dropped.
void save_settings(AppState&);
void persist_prompts(AppState&);
void save_history(AppState&);  // trimmed to maxHistoryItems; the list in memory is not

}  // namespace tarnix::app_state

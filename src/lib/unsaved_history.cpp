/*
 * Saves the history once more when it is flagged as unsaved, and writes one line to stderr if that
 * save fails too.
 */
#include "lib/unsaved_history.h"

#include <cstdio>

namespace tarnix::lib {

void write_unsaved_history(app_state::AppState& state) {
  if (!state.history_unsaved) return;
  const storage::Saved saved = app_state::save_history(state);
  if (saved) return;
  std::fprintf(stderr,
               "tarnix: could not save history.json at exit (%s): the entries made since its "
               "last save are lost\n",
               saved.error().cause.message().c_str());
}

}  // namespace tarnix::lib

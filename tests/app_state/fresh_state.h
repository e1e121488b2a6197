// Whether each part of a state holds what a first start gives it: the tests of the files a
// start reads check that a file it could not use left that part as if there were none.
#pragma once

#include "app_state/app_state.h"

namespace tarnix::app_state::fresh {

inline bool settings(AppState& s) { return s.settings.copy() == state::AppSettings{}; }
inline bool prompts(AppState& s) {
  const auto prompts = s.prompts.copy();
  return prompts.size() == 4 && prompts[0].name == "Fix Grammar";
}
inline bool history(AppState& s) { return s.history.copy().empty(); }

}  // namespace tarnix::app_state::fresh

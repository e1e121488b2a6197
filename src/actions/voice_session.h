#pragma once

// The prompt whose voice recording is under way, if any.

#include <mutex>
#include <optional>
#include <utility>

#include "state/records.h"

namespace tarnix::actions {

class VoiceSession {
 public:
  std::optional<state::Prompt> current() const {
    std::lock_guard lock(mutex_);
    return prompt_;
  }
  void set(std::optional<state::Prompt> prompt) {
    std::lock_guard lock(mutex_);
    prompt_ = std::move(prompt);
  }
  // Empties the session, answering what it held.
  std::optional<state::Prompt> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(prompt_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<state::Prompt> prompt_;
};

}  // namespace tarnix::actions

/*
 * Reply wraps a sink so that only the first of resolve, resolve_json or reject delivers, and every
 * later call does nothing. Copies share one State through a shared pointer.
 */
#include <atomic>

#include "shell/app_core.h"

namespace tarnix::shell {

struct Reply::State {
  std::atomic<bool> answered{false};
  Sink sink;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(const Json& value) const {
  // exchange makes the first-answer test atomic, so callers racing on copies of one Reply still
  // deliver only once.
  if (state_->answered.exchange(true)) return;
  state_->sink(true, to_page_json(value));
}

void Reply::resolve_json(std::string json_text) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, std::move(json_text));
}

void Reply::reject(std::string text) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, std::move(text));
}

bool Reply::answered() const { return state_->answered; }

}  // namespace tarnix::shell

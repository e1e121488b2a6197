#include "recorder_watch.h"

#include <algorithm>

namespace tarnix::shortcuts::testing {

RecorderWatch::RecorderWatch(std::unique_ptr<shell::Backend> inner, std::string recorder_label)
    : inner_(std::move(inner)), recorder_(std::move(recorder_label)) {}

void RecorderWatch::attach(shell::BackendHost& host) {
  host_ = &host;
  inner_->attach(host);
}

bool RecorderWatch::listen(const std::string& event) {
  const shell::Json call = {{"cmd", "shell:event.listen"},
                            {"args", {{"event", event}, {"scope", "window"}}}};
  bool listening = false;  // the shell answers its own operations at once
  shell::Reply reply([&listening](bool ok, const std::string&) { listening = ok; });
  host_->page_message(recorder_, true, call.dump(), reply);
  return listening;
}

int RecorderWatch::count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(received_.begin(), received_.end(), event));
}

std::vector<std::string> RecorderWatch::window_labels() {
  std::vector<std::string> labels = inner_->window_labels();
  labels.push_back(recorder_);
  return labels;
}

void RecorderWatch::deliver_event(const std::string& label, const std::string& event,
                                  const std::vector<std::uint64_t>& listener_ids,
                                  const std::string& payload_json) {
  if (label != recorder_) {
    inner_->deliver_event(label, event, listener_ids, payload_json);
    return;
  }
  std::lock_guard lock(mutex_);
  received_.push_back(event);
}

}  // namespace tarnix::shortcuts::testing

#pragma once

// Which recorder a take uses, chosen at its start: the native one, or the overlay page's
// (the events "start-recording", "stop-recording" and "cancel-recording" to its window) when
// no sound server answers or the program has no native recorder.

#include <memory>
#include <mutex>

#include "os/recorder.h"

namespace tarnix::actions {

class VoiceRecorder {
 public:
  enum class Backend { None, Native, Page };

  explicit VoiceRecorder(std::unique_ptr<os::Recorder> native) : native_(std::move(native)) {}

  os::Recorder* native() const { return native_.get(); }
  // The take's recorder from its start until its stop or cancel.
  Backend take_backend() {
    std::lock_guard lock(mutex_);
    return std::exchange(backend_, Backend::None);
  }
  void set_backend(Backend backend) {
    std::lock_guard lock(mutex_);
    backend_ = backend;
  }

 private:
  std::unique_ptr<os::Recorder> native_;
  std::mutex mutex_;
  Backend backend_ = Backend::None;
};

}  // namespace tarnix::actions

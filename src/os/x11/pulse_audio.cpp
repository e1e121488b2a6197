#include "os/x11/pulse_audio.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "os/x11/pulse_functions.h"

namespace tarnix::os::x11 {
namespace {

using std::chrono::steady_clock;

// One connection driven on the calling thread until each operation is done or time is up.
// Without the library it is never ready, as without a server.
class Session {
 public:
  Session(const std::string& server, std::chrono::milliseconds patience)
      : pa_(pulse_functions()), deadline_(steady_clock::now() + patience) {
    if (!pa_) return;
    loop_ = pa_->pa_mainloop_new();
    context_ = pa_->pa_context_new(pa_->pa_mainloop_get_api(loop_), "Tarnix");
    if (pa_->pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                                PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return;
    }
    while (iterate()) {
      pa_context_state_t state = pa_->pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) return;
    }
  }

  ~Session() {
    if (!pa_) return;
    pa_->pa_context_disconnect(context_);
    pa_->pa_context_unref(context_);
    pa_->pa_mainloop_free(loop_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return ready_; }
  // Only once ready.
  const PulseFunctions& pa() const { return *pa_; }
  pa_context* context() const { return context_; }

  // Runs the loop until the operation ends; false when it failed or time ran out.
  bool wait(pa_operation* operation) {
    if (!operation) return false;
    bool done = false;
    while (iterate()) {
      if (pa_->pa_operation_get_state(operation) != PA_OPERATION_RUNNING) {
        done = pa_->pa_operation_get_state(operation) == PA_OPERATION_DONE;
        break;
      }
    }
    if (!done) pa_->pa_operation_cancel(operation);
    pa_->pa_operation_unref(operation);
    return done && PA_CONTEXT_IS_GOOD(pa_->pa_context_get_state(context_));
  }

 private:
  bool iterate() {
    auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_->pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_->pa_mainloop_poll(loop_) < 0) return false;
    return pa_->pa_mainloop_dispatch(loop_) >= 0;
  }

  const PulseFunctions* pa_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  steady_clock::time_point deadline_;
  bool ready_ = false;
};

// What one sink-info query found.
struct Sink {
  bool found = false;
  std::uint32_t index = 0;
  pa_cvolume volume{};
};

void take_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol || !info) return;
  auto* sink = static_cast<Sink*>(userdata);
  sink->found = true;
  sink->index = info->index;
  sink->volume = info->volume;
}

std::optional<Sink> query_sink(Session& session, DeviceId sink) {
  Sink found;
  if (!session.wait(session.pa().pa_context_get_sink_info_by_index(session.context(), sink,
                                                                   take_sink, &found)) ||
      !found.found) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

PulseAudio::PulseAudio(std::string server, std::chrono::milliseconds patience)
    : server_(std::move(server)), patience_(patience) {}

std::optional<DeviceId> PulseAudio::default_sink() {
  Session session(server_, patience_);
  if (!session.ready()) return std::nullopt;
  const PulseFunctions& pa = session.pa();
  std::string name;
  auto take_name = [](pa_context*, const pa_server_info* info, void* userdata) {
    if (info && info->default_sink_name)
      *static_cast<std::string*>(userdata) = info->default_sink_name;
  };
  if (!session.wait(pa.pa_context_get_server_info(session.context(), take_name, &name)) ||
      name.empty()) {
    return std::nullopt;
  }
  Sink sink;
  if (!session.wait(
          pa.pa_context_get_sink_info_by_name(session.context(), name.c_str(), take_sink, &sink)) ||
      !sink.found) {
    return std::nullopt;
  }
  return sink.index;
}

std::optional<float> PulseAudio::sink_volume(DeviceId sink) {
  Session session(server_, patience_);
  if (!session.ready()) return std::nullopt;
  const PulseFunctions& pa = session.pa();
  auto found = query_sink(session, sink);
  if (!found || !pa.pa_cvolume_valid(&found->volume)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    last_read_[sink].assign(found->volume.values, found->volume.values + found->volume.channels);
  }
  return static_cast<float>(pa.pa_cvolume_max(&found->volume)) / static_cast<float>(PA_VOLUME_NORM);
}

bool PulseAudio::set_sink_volume(DeviceId sink, float volume) {
  Session session(server_, patience_);
  if (!session.ready()) return false;
  const PulseFunctions& pa = session.pa();
  auto found = query_sink(session, sink);
  if (!found || !pa.pa_cvolume_valid(&found->volume)) return false;
  const auto loudest = static_cast<pa_volume_t>(
      std::min<double>(std::round(std::max(0.0, double(volume)) * PA_VOLUME_NORM), PA_VOLUME_MAX));
  pa_cvolume scaled = found->volume;
  pa.pa_cvolume_scale(&scaled, loudest);
  {
    std::lock_guard lock(mutex_);
    auto read = last_read_.find(sink);
    if (read != last_read_.end() && read->second.size() == scaled.channels &&
        *std::max_element(read->second.begin(), read->second.end()) == loudest) {
      std::copy(read->second.begin(), read->second.end(), scaled.values);
    }
  }
  bool accepted = false;
  auto take_success = [](pa_context*, int success, void* userdata) {
    *static_cast<bool*>(userdata) = success != 0;
  };
  return session.wait(pa.pa_context_set_sink_volume_by_index(session.context(), sink, &scaled,
                                                             take_success, &accepted)) &&
         accepted;
}

bool PulseAudio::has_capture_source() {
  Session session(server_, patience_);
  if (!session.ready()) return false;
  const PulseFunctions& pa = session.pa();
  bool found = false;
  auto take_source = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX)
      *static_cast<bool*>(userdata) = true;
  };
  return session.wait(pa.pa_context_get_source_info_list(session.context(), take_source, &found)) &&
         found;
}

}  // namespace tarnix::os::x11

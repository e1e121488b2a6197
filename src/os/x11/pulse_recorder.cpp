#include "os/x11/pulse_recorder.h"

#include <algorithm>
#include <span>
#include <utility>

#include "os/level_meter.h"
#include "os/wav.h"

namespace tarnix::os::x11 {
namespace {

using Clock = PulseLink::Clock;
using namespace std::chrono_literals;

constexpr auto kLevelPeriod = std::chrono::microseconds(1'000'000 / 30);
constexpr std::size_t kLevelSamples = 1024;
constexpr std::size_t kFragmentBytes = PulseRecorder::kRate / 100 * 2;  // 10 ms
// What the server still holds at a stop arrives within its latency; past this much more,
// whatever came is the recording.
constexpr auto kDrainSlack = 250ms;
// Twelve minutes: the upload stays under the transcription service's 25 MB, and a key held
// down for good does not grow the program without end. Past it the take records no more.
constexpr std::size_t kMostSamples = std::size_t(PulseRecorder::kRate) * 60 * 12;
constexpr const char* kSourceLost = "Recording stopped: the microphone is no longer available";

struct SourceFound {
  PulseLink* link;
  std::string name;
  bool usable = false;  // a source that records, not the monitor of a sink
};

// A question the server did not answer: when the connection still stands, the server took it
// and does not answer (frozen), and will not record for any other client either.
RecorderStart unanswered(PulseLink& link, pa_context* context) {
  PulseLink::Guard guard(link);
  return link.pa()->pa_context_get_state(context) == PA_CONTEXT_READY ? RecorderStart::NoSource
                                                                       : RecorderStart::NoServer;
}

}  // namespace

// What the loop thread's callbacks and the take's thread share, under `mutex`.
struct PulseRecorder::Take {
  PulseLink* link;
  TakeListener listener;
  pa_stream* stream = nullptr;  // the loop's: touched under the link's lock only

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  bool failed = false;
  bool cancelled = false;
  bool stopping = false;
  Clock::time_point stop_at;
  std::function<void(Recording)> done;
};

PulseRecorder::PulseRecorder(std::shared_ptr<PulseLink> link) : link_(std::move(link)) {}

PulseRecorder::~PulseRecorder() { end_take(); }

void PulseRecorder::on_read(pa_stream* stream, std::size_t, void* opaque) {
  auto& take = *static_cast<Take*>(opaque);
  const PulseFunctions& pa = *take.link->pa();
  std::lock_guard lock(take.mutex);
  while (pa.pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa.pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    const auto* first = static_cast<const std::int16_t*>(data);
    const std::size_t count = std::min(bytes / 2, kMostSamples - take.samples.size());
    if (data) {
      take.samples.insert(take.samples.end(), first, first + count);
    } else {
      take.samples.resize(take.samples.size() + count, 0);  // a hole: silence
    }
    pa.pa_stream_drop(stream);
  }
  take.changed.notify_all();
}

void PulseRecorder::on_stream_state(pa_stream* stream, void* opaque) {
  auto& take = *static_cast<Take*>(opaque);
  const pa_stream_state_t state = take.link->pa()->pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    std::lock_guard lock(take.mutex);
    take.failed = true;
    take.changed.notify_all();
  }
  take.link->poke();
}

void PulseRecorder::prepare() { link_->connect(Clock::now() + link_->patience()); }

RecorderStart PulseRecorder::start(TakeListener listener) {
  std::lock_guard one_at_a_time(start_mutex_);
  end_take();
  const Clock::time_point deadline = Clock::now() + link_->patience();
  pa_context* context = link_->connect(deadline);
  if (!context) return RecorderStart::NoServer;
  const PulseFunctions& pa = *link_->pa();

  // The default source, unless it is only the monitor of a sink: that would record what
  // the speakers play.
  SourceFound source{link_.get()};
  pa_operation* asked;
  {
    PulseLink::Guard guard(*link_);
    asked = pa.pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* found) {
          auto& source = *static_cast<SourceFound*>(found);
          if (info && info->default_source_name) source.name = info->default_source_name;
          source.link->poke();
        },
        &source);
  }
  if (!link_->finish(asked, deadline)) return unanswered(*link_, context);
  if (source.name.empty()) return RecorderStart::NoSource;
  {
    PulseLink::Guard guard(*link_);
    asked = pa.pa_context_get_source_info_by_name(
        context, source.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* found) {
          auto& source = *static_cast<SourceFound*>(found);
          if (!eol && info) source.usable = info->monitor_of_sink == PA_INVALID_INDEX;
          source.link->poke();
        },
        &source);
  }
  if (!link_->finish(asked, deadline)) return unanswered(*link_, context);
  if (!source.usable) return RecorderStart::NoSource;

  auto take = std::make_unique<Take>();
  take->link = link_.get();
  take->listener = std::move(listener);
  take->samples.reserve(kRate);
  {
    PulseLink::Guard guard(*link_);
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    take->stream = pa.pa_stream_new(context, "Voice prompt", &spec, nullptr);
    if (!take->stream) return RecorderStart::NoSource;
    pa.pa_stream_set_state_callback(take->stream, &PulseRecorder::on_stream_state, take.get());
    pa.pa_stream_set_read_callback(take->stream, &PulseRecorder::on_read, take.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    // A take stays on its source: when that goes away, the take ends instead of recording
    // some other source unasked.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa.pa_stream_connect_record(take->stream, source.name.c_str(), &attr, flags) < 0) {
      pa.pa_stream_unref(take->stream);
      return RecorderStart::NoSource;
    }
  }
  pa_stream* stream = take->stream;
  link_->wait_until([&] { return pa.pa_stream_get_state(stream) != PA_STREAM_CREATING; }, deadline);
  bool ready;
  {
    PulseLink::Guard guard(*link_);
    ready = pa.pa_stream_get_state(stream) == PA_STREAM_READY;
    if (!ready) {
      pa.pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa.pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa.pa_stream_disconnect(stream);
      pa.pa_stream_unref(stream);
    }
  }
  if (!ready) return RecorderStart::NoSource;
  std::lock_guard lock(takes_mutex_);
  take_ = std::move(take);
  thread_ = std::thread([this, take = take_.get()] { run_take(*take); });
  return RecorderStart::Recording;
}

void PulseRecorder::stop(std::function<void(Recording)> done) {
  std::lock_guard lock(takes_mutex_);
  if (!take_) return;
  std::lock_guard take_lock(take_->mutex);
  if (take_->stopping || take_->cancelled) return;
  take_->stopping = true;
  take_->stop_at = Clock::now();
  take_->done = std::move(done);
  take_->changed.notify_all();
}

void PulseRecorder::cancel() {
  std::lock_guard lock(takes_mutex_);
  if (!take_) return;
  std::lock_guard take_lock(take_->mutex);
  take_->cancelled = true;
  take_->changed.notify_all();
}

void PulseRecorder::end_take() {
  std::unique_ptr<Take> take;
  std::thread thread;
  {
    std::lock_guard lock(takes_mutex_);
    take = std::move(take_);
    thread = std::move(thread_);
  }
  if (take) {
    // A stopped take still hands over what it has; its drain is bounded.
    std::lock_guard take_lock(take->mutex);
    if (!take->stopping) take->cancelled = true;
    take->changed.notify_all();
  }
  if (thread.joinable()) thread.join();
}

// The take's own thread: levels while it records, then its end. It alone closes the stream.
void PulseRecorder::run_take(Take& take) {
  const PulseFunctions& pa = *link_->pa();
  LevelMeter meter;
  std::vector<std::int16_t> latest;
  latest.reserve(kLevelSamples);
  Clock::time_point next_level = Clock::now() + kLevelPeriod;
  enum class End { Cancelled, Failed, Stopped } end;

  std::unique_lock lock(take.mutex);
  for (;;) {
    take.changed.wait_until(lock, next_level,
                            [&] { return take.cancelled || take.failed || take.stopping; });
    if (take.cancelled) {
      end = End::Cancelled;
      break;
    }
    if (take.failed) {
      end = End::Failed;
      break;
    }
    if (take.stopping) {
      end = End::Stopped;
      break;
    }
    const std::size_t have = take.samples.size();
    const std::size_t from = have - std::min(have, kLevelSamples);
    latest.assign(take.samples.begin() + std::ptrdiff_t(from), take.samples.end());
    lock.unlock();
    const float level = meter.push(latest);
    if (take.listener.level) take.listener.level(level);
    next_level = std::max(next_level + kLevelPeriod, Clock::now());
    lock.lock();
  }

  std::size_t keep = 0;
  if (end == End::Stopped) {
    // Everything the microphone took up to the stop: what arrived, and what the server
    // still holds (its latency), less what was taken after the stop.
    lock.unlock();
    pa_usec_t latency = 0;
    int negative = 0;
    std::size_t arrived;
    Clock::time_point asked;
    {
      PulseLink::Guard guard(*link_);
      if (pa.pa_stream_get_latency(take.stream, &latency, &negative) < 0 || negative) latency = 0;
      asked = Clock::now();
      std::lock_guard counted(take.mutex);
      arrived = take.samples.size();
    }
    const auto since_stop =
        std::chrono::duration_cast<std::chrono::microseconds>(asked - take.stop_at).count();
    const long long still_held_us = std::max(0LL, static_cast<long long>(latency) - since_stop);
    keep = arrived + std::size_t(still_held_us * kRate / 1'000'000);
    const Clock::time_point drained =
        asked + std::chrono::microseconds(still_held_us) + kDrainSlack;
    lock.lock();
    take.changed.wait_until(lock, drained, [&] {
      return take.samples.size() >= keep || take.failed || take.cancelled;
    });
    if (take.cancelled) end = End::Cancelled;
    keep = std::min(keep, take.samples.size());
  }
  lock.unlock();

  {
    PulseLink::Guard guard(*link_);
    pa.pa_stream_set_state_callback(take.stream, nullptr, nullptr);
    pa.pa_stream_set_read_callback(take.stream, nullptr, nullptr);
    pa.pa_stream_disconnect(take.stream);
    pa.pa_stream_unref(take.stream);
    take.stream = nullptr;
  }

  // The callbacks go with the take: what they hold (the program) is not kept by the recorder.
  TakeListener listener;
  std::function<void(Recording)> done;
  {
    std::lock_guard ended(take.mutex);
    take.cancelled = true;  // a stop from now on finds nothing to stop
    listener = std::move(take.listener);
    done = std::move(take.done);
  }
  switch (end) {
    case End::Cancelled:
      return;
    case End::Failed:
      if (listener.fault) listener.fault(kSourceLost);
      return;
    case End::Stopped: {
      Recording recording{wav_file(std::span(take.samples).first(keep), kRate, 1), kWavMimeType};
      std::vector<std::int16_t>().swap(take.samples);
      if (done) done(std::move(recording));
      return;
    }
  }
}

}  // namespace tarnix::os::x11

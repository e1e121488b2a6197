/*
 * Plays one sound per stream on the link's loop thread. play connects, allocates a Playing that
 * holds the samples and the stream, and connects a playback stream, then returns without waiting.
 * on_state writes all the samples when the stream is ready and asks for a drain. Either the
 * drain's end or a failed or terminated stream calls finish, which closes the stream and deletes
 * the Playing.
 */
#include "os/x11/pulse_player.h"

#include <utility>

namespace tarnix::os::x11 {
namespace {

// A sound under way; the loop's callbacks own it and let it go with its stream.
struct Playing {
  const PulseFunctions* pa;
  std::vector<std::int16_t> samples;
  pa_stream* stream = nullptr;
};

// The state callback is cleared first, so the disconnect cannot call on_state again with a Playing
// that is about to be deleted.
void finish(Playing* playing) {
  const PulseFunctions& pa = *playing->pa;
  pa.pa_stream_set_state_callback(playing->stream, nullptr, nullptr);
  pa.pa_stream_disconnect(playing->stream);
  pa.pa_stream_unref(playing->stream);
  delete playing;
}

void on_drained(pa_stream*, int, void* opaque) { finish(static_cast<Playing*>(opaque)); }

void on_state(pa_stream* stream, void* opaque) {
  auto* playing = static_cast<Playing*>(opaque);
  const PulseFunctions& pa = *playing->pa;
  switch (pa.pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
      // Two bytes per sample: 8000 samples are written as 16000 bytes. With no free callback,
      // libpulse copies the data.
      pa.pa_stream_write(stream, playing->samples.data(), playing->samples.size() * 2, nullptr, 0,
                         PA_SEEK_RELATIVE);
      pa_operation* drained = pa.pa_stream_drain(stream, &on_drained, playing);
      // Releasing the reference does not stop the drain, and on_drained still runs and frees the
      // Playing. Without an operation nothing would ever free it, so it is freed here.
      if (drained) {
        pa.pa_operation_unref(drained);
      } else {
        finish(playing);
      }
      return;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      finish(playing);
      return;
    default:
      return;
  }
}

}  // namespace

bool PulsePlayer::play(std::vector<std::int16_t> samples, std::uint32_t rate) {
  pa_context* context = link_->connect(PulseLink::Clock::now() + link_->patience());
  if (!context) return false;
  // An empty sound counts as played once a server answers, and no stream is made for it.
  if (samples.empty()) return true;
  const PulseFunctions& pa = *link_->pa();
  PulseLink::Guard guard(*link_);
  auto* playing = new Playing{&pa, std::move(samples)};
  const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
  playing->stream = pa.pa_stream_new(context, "Sound", &spec, nullptr);
  if (!playing->stream) {
    delete playing;
    return false;
  }
  // The whole sound is one buffer: it starts as soon as it is written.
  pa_buffer_attr attr{};
  // -1 leaves these values to the server. tlength is the whole sound, so 8000 samples give a
  // target of 16000 bytes.
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(playing->samples.size() * 2);
  pa.pa_stream_set_state_callback(playing->stream, &on_state, playing);
  if (pa.pa_stream_connect_playback(playing->stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr,
                                    nullptr) < 0) {
    // finish also clears the state callback set just above.
    finish(playing);
    return false;
  }
  return true;
}

}  // namespace tarnix::os::x11

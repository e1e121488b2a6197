#pragma once

// The microphone through the sound server: a record stream on its default source, 16 kHz
// mono 16-bit in fragments of 10 ms, open only while a take runs, twelve minutes at most. A
// take's levels, its end and its faults are told from a thread of the take's own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/recorder.h"
#include "os/x11/pulse_link.h"

namespace tarnix::os::x11 {

class PulseRecorder final : public Recorder {
 public:
  static constexpr std::uint32_t kRate = 16000;

  explicit PulseRecorder(std::shared_ptr<PulseLink> link);
  ~PulseRecorder() override;

  void prepare() override;
  RecorderStart start(TakeListener listener) override;
  void stop(std::function<void(Recording)> done) override;
  void cancel() override;

 private:
  struct Take;
  static void on_read(pa_stream* stream, std::size_t bytes, void* take);
  static void on_stream_state(pa_stream* stream, void* take);
  void run_take(Take& take);
  // Cancels the take under way, if any (a stopped one finishes), and waits for its thread. Without
  // takes_mutex_: the take's callbacks may stop or cancel meanwhile.
  void end_take();

  std::shared_ptr<PulseLink> link_;
  std::mutex start_mutex_;  // one start at a time
  std::mutex takes_mutex_;  // over take_ and thread_
  std::unique_ptr<Take> take_;
  std::thread thread_;
};

}  // namespace tarnix::os::x11

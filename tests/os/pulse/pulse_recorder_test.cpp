/*
 * Tests PulseRecorder against a test sound server whose virtual microphone is fed a 440 Hz tone. A
 * take must be a 16 kHz mono 16-bit WAV covering the span between start and stop, and it must
 * report levels while it runs. It must close its microphone stream when it ends, and report a
 * fault when the microphone or the server goes away. decode_wav and rms read a take back, Heard
 * collects what a take's listener is told, and a_take_holds_its_span checks one whole take's
 * length.
 */
#include "os/x11/pulse_recorder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "os/wav.h"
#include "servers.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;

// The samples of a 16-bit mono WAV file, read as a transcription service would: the header
// must say what the data is.
struct Decoded {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};

// Reads n bytes from `at` as a little-endian unsigned number, the WAV byte order, starting from
// the last (most significant) byte. at() throws when the file is shorter than the header needs.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Expects the plain 44-byte layout: a 16-byte fmt chunk right after "WAVEfmt " and the data chunk
// header at 36. Each size field must match the file's real length, and the samples are copied raw
// in host byte order.
Decoded decode_wav(const std::vector<std::uint8_t>& b) {
  Decoded d;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size counts everything after its own 8 bytes; for example, a file of 44 + 32000 bytes
  // holds 32036 there.
  EXPECT_EQ(le(b, 4, 4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(b, 20, 2), 1u);  // PCM
  d.channels = std::uint16_t(le(b, 22, 2));
  d.rate = le(b, 24, 4);
  d.bits = std::uint16_t(le(b, 34, 2));
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  const std::uint32_t bytes = le(b, 40, 4);
  EXPECT_EQ(bytes, b.size() - 44);
  // bytes / 2 samples, so an odd trailing byte is dropped.
  d.samples.resize(bytes / 2);
  std::memcpy(d.samples.data(), b.data() + 44, d.samples.size() * 2);
  return d;
}

// Root mean square of samples [from, to), scaled so full scale is 1; a half-scale sine gives 0.5 /
// √2 ≈ 0.354. An empty range answers 0 instead of dividing by zero.
double rms(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += (samples[i] / 32768.0) * (samples[i] / 32768.0);
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// What a take told.
struct Heard {
  // Guards levels and faults, which the listener's callbacks may append to while the test thread
  // reads them.
  std::mutex mutex;
  std::vector<float> levels;
  std::vector<std::string> faults;
  // Set once by the stop callback; tests wait on its future with a time limit.
  std::promise<Recording> recording;

  // Both callbacks capture `this`, so the Heard must outlive the take it listens to.
  TakeListener listener() {
    return {[this](float level) {
              std::lock_guard lock(mutex);
              levels.push_back(level);
            },
            [this](std::string why) {
              std::lock_guard lock(mutex);
              faults.push_back(std::move(why));
            }};
  }
  std::size_t fault_count() {
    std::lock_guard lock(mutex);
    return faults.size();
  }
};

class PulseRecorderTest : public ::testing::Test {
 protected:
  // Writes 8 s of a half-scale 440 Hz sine at 16 kHz to tone.wav in the fixture's temporary
  // folder; play_tone later feeds that file into the microphone.
  void SetUp() override {
    // Half-scale 440 Hz for a while, played into the microphone.
    std::vector<std::int16_t> tone(16000 * 8);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = std::int16_t(16384 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    const std::vector<std::uint8_t> file = wav_file(tone, 16000, 1);
    std::ofstream(tone_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }

  // The microphone's clients (the virtual microphone has one of its own).
  std::size_t source_outputs() {
    // Counts the occurrences of "protocol-native" in the short source-output list, one for each
    // native-protocol client line.
    const std::string list = sound.pactl({"list", "short", "source-outputs"});
    std::size_t clients = 0;
    for (std::size_t at = 0; (at = list.find("protocol-native", at)) != std::string::npos; ++at)
      ++clients;
    return clients;
  }

  std::unique_ptr<testing::ChildProcess> play_tone() {
    return sound.play_into_microphone(tone_path);
  }

  // A take held about `held` holds every moment from its start to its stop: no less than
  // from the start's return to the stop, no more than from the start's call to the stop.
  ::testing::AssertionResult a_take_holds_its_span(std::chrono::milliseconds held = 600ms) {
    Heard heard;
    const Clock::time_point asked = Clock::now();
    if (recorder.start(heard.listener()) != RecorderStart::Recording)
      return ::testing::AssertionFailure() << "the take did not start";
    const Clock::time_point started = Clock::now();
    std::this_thread::sleep_for(held);
    const Clock::time_point stopped = Clock::now();
    recorder.stop([&](Recording r) { heard.recording.set_value(std::move(r)); });
    auto recording = heard.recording.get_future();
    // A fault reported during the take fails the check just as a missing handover does.
    if (recording.wait_for(5s) != std::future_status::ready || heard.fault_count() > 0)
      return ::testing::AssertionFailure() << "the take was not handed over";
    const double seconds = double(decode_wav(recording.get().bytes).samples.size()) / 16000;
    // With held 600 ms and a start that takes 50 ms, the take must last between about 0.580 s and
    // 0.690 s. Up to 20 ms may be missing, and up to 40 ms may be extra.
    const double least = std::chrono::duration<double>(stopped - started).count() - 0.020;
    const double most = std::chrono::duration<double>(stopped - asked).count() + 0.040;
    if (seconds >= least && seconds <= most) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << seconds << " s of sound for a take of " << least << " to " << most << " s";
  }

  testing::SoundServer sound;
  testing::TempDir files;
  std::string tone_path = files.path() + "/tone.wav";
  std::shared_ptr<PulseLink> link = std::make_shared<PulseLink>(sound.address(), 2000ms);
  PulseRecorder recorder{link};
};

TEST_F(PulseRecorderTest, ATakeHoldsWhatTheMicrophoneHeardFromTheStartToTheStop) {
  sound.add_microphone();
  auto player = play_tone();
  Heard heard;
  const Clock::time_point asked = Clock::now();
  ASSERT_EQ(recorder.start(heard.listener()), RecorderStart::Recording);
  const Clock::time_point started = Clock::now();
  // While recording, exactly one native client reads the microphone: the recorder's own stream.
  EXPECT_EQ(source_outputs(), 1u);
  std::this_thread::sleep_for(1s);
  const Clock::time_point stopped = Clock::now();
  recorder.stop([&](Recording r) { heard.recording.set_value(std::move(r)); });
  auto handed = heard.recording.get_future();
  // The recording arrives through stop's callback; waiting on the promise with a limit keeps a
  // missing handover from hanging the test.
  ASSERT_EQ(handed.wait_for(5s), std::future_status::ready);
  const Recording recording = handed.get();

  EXPECT_EQ(recording.mime_type, "audio/wav");
  const Decoded wav = decode_wav(recording.bytes);
  EXPECT_EQ(wav.rate, 16000u);
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bits, 16u);
  // Every moment from the start to the stop, and nothing lost at either end.
  const double seconds = double(wav.samples.size()) / 16000;
  const double span_max = std::chrono::duration<double>(stopped - asked).count();
  const double span_min = std::chrono::duration<double>(stopped - started).count();
  EXPECT_GE(seconds, span_min - 0.020);
  EXPECT_LE(seconds, span_max + 0.040);
  // The tone throughout, to the last 20 ms.
  const std::size_t n = wav.samples.size();
  ASSERT_GT(n, 800u);
  // Skips the first 800 samples (50 ms at 16 kHz), then expects the rest to carry the half-scale
  // tone (RMS ≈ 0.354).
  EXPECT_NEAR(rms(wav.samples, 800, n), 0.354, 0.03);
  // The tone, not silence: a busy machine's player may drop a few milliseconds of it.
  EXPECT_GT(rms(wav.samples, n - 320, n), 0.2);

  std::lock_guard lock(heard.mutex);
  // For this 1 s take, that allows 20 to 40 level reports.
  EXPECT_GE(heard.levels.size(), 20u);  // about thirty a second
  EXPECT_LE(heard.levels.size(), 40u);
  // The expected level maps dBFS onto 0..1 as (dB + 50) / 50. The tone's RMS of 0.354 is about
  // −9.0 dBFS, which gives about 0.82.
  EXPECT_NEAR(heard.levels.back(), (20 * std::log10(0.354) + 50) / 50, 0.02);
  EXPECT_TRUE(heard.faults.empty());
  EXPECT_TRUE(eventually([&] { return source_outputs() == 0; }));  // the microphone is closed
}

TEST_F(PulseRecorderTest, ACancelledTakeHandsNothingOverAndClosesTheMicrophone) {
  sound.add_microphone();
  auto player = play_tone();
  Heard heard;
  ASSERT_EQ(recorder.start(heard.listener()), RecorderStart::Recording);
  std::this_thread::sleep_for(200ms);
  // cancel comes before stop here; the test then checks that stop's callback never ran and that
  // the microphone stream closed.
  recorder.cancel();
  bool handed = false;
  recorder.stop([&](Recording) { handed = true; });
  EXPECT_TRUE(eventually([&] { return source_outputs() == 0; }));
  // The next take is a new one.
  EXPECT_TRUE(a_take_holds_its_span());
  EXPECT_FALSE(handed);
}

TEST_F(PulseRecorderTest, AShortTakeKeepsEveryMomentOfIt) {
  sound.add_microphone();
  auto player = play_tone();
  // Short takes of 100 ms and 400 ms must meet the same margins; SCOPED_TRACE labels a failure
  // with the held milliseconds.
  for (auto held : {100ms, 400ms}) {
    SCOPED_TRACE(held.count());
    EXPECT_TRUE(a_take_holds_its_span(held));
  }
}

TEST_F(PulseRecorderTest, WithoutAMicrophoneOrAServerNothingStarts) {
  Heard heard;
  // Only the monitors of the sinks: they would record what the speakers play.
  EXPECT_EQ(recorder.start(heard.listener()), RecorderStart::NoSource);
  // Making a sink's monitor the default source still gives NoSource, so the recorder never records
  // a monitor as a microphone.
  sound.pactl({"set-default-source", "tarnix_a.monitor"});
  EXPECT_EQ(recorder.start(heard.listener()), RecorderStart::NoSource);

  testing::TempDir nothing;
  // An empty temporary folder guarantees nothing listens at that socket path.
  PulseRecorder nobody{std::make_shared<PulseLink>("unix:" + nothing.path() + "/native", 2000ms)};
  EXPECT_EQ(nobody.start(heard.listener()), RecorderStart::NoServer);

  testing::SilentSoundServer silent;
  // Against a SilentSoundServer with a 300 ms link limit, start must give up as NoServer in under
  // 2 s and leave no stream on the real server.
  PulseRecorder stuck{std::make_shared<PulseLink>(silent.address(), 300ms)};
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(stuck.start(heard.listener()), RecorderStart::NoServer);
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_EQ(source_outputs(), 0u);
}

TEST_F(PulseRecorderTest, ATakeWhoseMicrophoneGoesAwayEndsWithAFaultAndTheNextOneRecords) {
  const std::string module = sound.add_microphone();
  auto player = play_tone();
  {
    Heard heard;
    ASSERT_EQ(recorder.start(heard.listener()), RecorderStart::Recording);
    std::this_thread::sleep_for(200ms);
    // Unloading the microphone's module mid-take must produce exactly one fault, with this
    // message.
    sound.pactl({"unload-module", module});
    ASSERT_TRUE(eventually([&] { return heard.fault_count() == 1; }));
    EXPECT_EQ(heard.faults[0], "Recording stopped: the microphone is no longer available");
  }
  {
    sound.add_microphone();
    Heard heard;
    ASSERT_EQ(recorder.start(heard.listener()), RecorderStart::Recording);
    std::this_thread::sleep_for(200ms);
    // Killing the server mid-take must likewise end the take with one fault.
    sound.kill();
    ASSERT_TRUE(eventually([&] { return heard.fault_count() == 1; }));
  }
  // The server is back: the next take connects anew.
  sound.start();
  sound.add_microphone();
  // Reassigning `player` destroys the old ChildProcess, whose destructor stops it, and starts a
  // fresh one feeding the new microphone.
  player = play_tone();
  EXPECT_TRUE(a_take_holds_its_span());
}

}  // namespace
}  // namespace tarnix::os::x11

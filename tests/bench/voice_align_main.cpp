// The voice capture benchmark's measuring tool (tests/bench/voice_capture_bench.sh):
//   bench_voice_align feed FILE SECONDS     writes SECONDS of unrepeating noise, 16 kHz mono
//   bench_voice_align capture FILE SECONDS  the minimal native capture: records the default
//                                           source for SECONDS into FILE (raw samples) and
//                                           prints "asked first": when it asked to record
//                                           and when its first sample was taken, in ms on
//                                           the monotonic clock (from the latency the server
//                                           reports as it reads)
//   bench_voice_align hear SECONDS          waits until the default source carries sound;
//                                           fails when it has heard none in SECONDS
//   bench_voice_align key KEYSYM down|up    presses or releases a key through XTest and
//                                           prints when the X server had taken it, in ms on
//                                           the monotonic clock (no process start in it)
//   bench_voice_align align FEED REC        prints where REC's first and last 100 ms lie in
//                                           FEED, in samples, and REC's length: "first last n"
// REC is a WAV file, or raw 16 kHz mono 16-bit samples (a name ending in .raw). What a sound
// server passes on is filtered by its resamplers, so the place is where the correlation peaks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include "os/wav.h"

namespace {

constexpr std::size_t kWindow = 1600;  // 100 ms

std::vector<std::int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::size_t from = 0;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".raw") != 0) {
    // The "data" chunk of a WAV file.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
      std::uint32_t size;
      std::memcpy(&size, bytes.data() + at + 4, 4);
      if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
        from = at + 8;
        break;
      }
      at += 8 + size;
    }
  }
  std::vector<std::int16_t> samples((bytes.size() - from) / 2);
  std::memcpy(samples.data(), bytes.data() + from, samples.size() * 2);
  return samples;
}

// Where `part` best matches `feed`, by normalized correlation; -1 when it holds no sound.
long place_of(const std::vector<std::int16_t>& feed, const std::int16_t* part) {
  double energy = 0;
  for (std::size_t i = 0; i < kWindow; ++i) energy += double(part[i]) * part[i];
  if (energy < kWindow * 100.0) return -1;
  long best = -1;
  double best_score = 0;
  for (std::size_t k = 0; k + kWindow <= feed.size(); ++k) {
    double dot = 0, feed_energy = 0;
    for (std::size_t i = 0; i < kWindow; ++i) {
      dot += double(part[i]) * feed[k + i];
      feed_energy += double(feed[k + i]) * feed[k + i];
    }
    const double score = feed_energy > 0 ? dot / std::sqrt(feed_energy * energy) : 0;
    if (score > best_score) {
      best_score = score;
      best = long(k);
    }
  }
  return best_score > 0.5 ? best : -1;
}

int write_feed(const std::string& path, double seconds) {
  std::mt19937 random(20261217);
  std::normal_distribution<double> noise(0, 6000);
  std::vector<std::int16_t> samples(std::size_t(seconds * 16000));
  for (auto& s : samples) s = std::int16_t(std::clamp(noise(random), -32000.0, 32000.0));
  const std::vector<std::uint8_t> file = tarnix::os::wav_file(samples, 16000, 1);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return 0;
}

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The default source, 16 kHz mono, read in 10 ms fragments; null (and said why) when the
// server would not record.
pa_simple* open_source(const char* name) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
  attr.fragsize = 320;
  int error = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, name, PA_STREAM_RECORD, nullptr, name, &spec, nullptr, &attr, &error);
  if (!stream) std::fprintf(stderr, "%s: %s\n", name, pa_strerror(error));
  return stream;
}

int capture(const std::string& path, double seconds) {
  const double asked = monotonic_ms();
  pa_simple* stream = open_source("bench reference");
  if (!stream) return 1;
  int error = 0;
  std::vector<std::int16_t> samples;
  std::int16_t block[160];
  double first = 0;
  int estimates = 0;
  while (samples.size() < std::size_t(seconds * 16000)) {
    if (pa_simple_read(stream, block, sizeof block, &error) < 0) break;
    samples.insert(samples.end(), block, block + 160);
    const pa_usec_t latency = pa_simple_get_latency(stream, &error);
    // The last sample read was taken `latency` ago; the first, that much before.
    const double taken = monotonic_ms() - double(latency) / 1e3 - double(samples.size()) / 16.0;
    if (samples.size() >= 3200 && estimates < 50) {
      first += taken;
      ++estimates;
    }
  }
  pa_simple_free(stream);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
  std::printf("%.2f %.2f\n", asked, estimates ? first / estimates : 0.0);
  return 0;
}

int hear(double seconds) {
  pa_simple* stream = open_source("bench listener");
  if (!stream) return 1;
  int error = 0;
  std::int16_t block[160];
  bool heard = false;
  for (int blocks = 0; !heard && blocks < int(seconds * 100); ++blocks) {
    if (pa_simple_read(stream, block, sizeof block, &error) < 0) break;
    double energy = 0;
    for (const std::int16_t s : block) energy += double(s) * s;
    heard = energy > 160 * 1000.0 * 1000.0;  // louder than about 1000 rms
  }
  pa_simple_free(stream);
  return heard ? 0 : 1;
}

int key(const char* keysym, bool down) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "key: no X display\n");
    return 1;
  }
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
  if (code == 0) {
    std::fprintf(stderr, "key: no key for %s\n", keysym);
    XCloseDisplay(display);
    return 1;
  }
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  std::printf("%.2f\n", monotonic_ms());
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "capture") == 0)
    return capture(argv[2], std::stod(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "feed") == 0)
    return write_feed(argv[2], std::stod(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "key") == 0)
    return key(argv[2], std::strcmp(argv[3], "down") == 0);
  if (argc == 3 && std::strcmp(argv[1], "hear") == 0) return hear(std::stod(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "align") == 0) {
    const std::vector<std::int16_t> feed = read_samples(argv[2]);
    const std::vector<std::int16_t> rec = read_samples(argv[3]);
    if (rec.size() < kWindow) {
      std::printf("-1 -1 %zu\n", rec.size());
      return 0;
    }
    const long first = place_of(feed, rec.data());
    const long last = place_of(feed, rec.data() + rec.size() - kWindow);
    std::printf("%ld %ld %zu\n", first, last < 0 ? -1 : last + long(kWindow), rec.size());
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_voice_align feed FILE SECONDS | capture FILE SECONDS | hear SECONDS | "
               "key KEYSYM down|up | align FEED REC\n");
  return 2;
}

#include "os/x11/pulse_player.h"

#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "servers.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;

class PulsePlayerTest : public ::testing::Test {
 protected:
  // The loudest sample the speakers (the default sink) play while `play` runs, full scale 1.
  double loudest_heard_while(const std::function<void()>& play) {
    const std::string listen =
        "timeout 2.5 parec -s " + sound.address() +
        " -d tarnix_a.monitor --raw --format=s16le"
        " --rate=48000 --channels=1 --latency-msec=10 | sox -t raw -r 48000 -e signed -b 16"
        " -c 1 - -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'";
    auto heard = std::async(std::launch::async, [&] {
      testing::SpawnOptions quiet;
      quiet.quiet = true;
      return testing::run_command({"sh", "-c", listen}, quiet).out;
    });
    std::this_thread::sleep_for(1s);  // the listener is connected
    play();
    const std::string loudest = heard.get();
    return loudest.empty() ? 0 : std::stod(loudest);
  }

  // A tone at half scale for 0.3 s.
  static std::vector<std::int16_t> tone(double frequency = 440) {
    std::vector<std::int16_t> samples(48000 * 3 / 10);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = std::int16_t(16384 * std::sin(2 * M_PI * frequency * double(i) / 48000));
    return samples;
  }

  testing::SoundServer sound;
  PulsePlayer player{std::make_shared<PulseLink>(sound.address(), 2000ms)};
};

TEST_F(PulsePlayerTest, ASoundIsHeardAndAgainAfterTheServerWasRestarted) {
  EXPECT_NEAR(loudest_heard_while([&] { EXPECT_TRUE(player.play(tone(), 48000)); }), 0.5, 0.05);
  sound.kill();
  // Once the connection's loss is seen, nothing can play (the page is asked instead).
  EXPECT_TRUE(testing::eventually([&] { return !player.play(tone(), 48000); }));
  sound.start();
  EXPECT_NEAR(loudest_heard_while([&] { EXPECT_TRUE(player.play(tone(), 48000)); }), 0.5, 0.05);
}

TEST_F(PulsePlayerTest, SoundsPlayedTogetherMix) {
  const double loudest = loudest_heard_while([&] {
    EXPECT_TRUE(player.play(tone(440), 48000));
    EXPECT_TRUE(player.play(tone(660), 48000));
  });
  EXPECT_GT(loudest, 0.6);  // more than either alone: their peaks meet
}

}  // namespace
}  // namespace tarnix::os::x11

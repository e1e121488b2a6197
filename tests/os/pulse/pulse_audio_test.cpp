/*
 * Checks the PulseAudio side of the X11 Os against a test sound server that is driven with pactl.
 * It covers which sink is the default output device, how a sink's channel volumes map to one 0..1
 * scalar and back, what a missing sink or server answers, and when capture counts as authorized.
 * Each test looks up sink indexes by name, because the server assigns them.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/x11/x11.h"
#include "servers.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class PulseAudioTest : public ::testing::Test {
 protected:
  // The index pactl shows for a sink name.
  std::string find_index(const std::string& sink) {
    // "0\ttarnix_a\tmodule-null-sink.c\t..." one sink a line
    const std::string list = sound.pactl({"list", "short", "sinks"});
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find('\n', at);
      const std::string line = list.substr(at, end - at);
      const std::size_t tab = line.find('\t');
      if (line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == sink)
        return line.substr(0, tab);
      // The last line may have no newline; `end` is then npos, which ends the loop.
      at = end == std::string::npos ? list.size() : end + 1;
    }
    throw std::runtime_error("no sink " + sink);
  }

  testing::SoundServer sound;
  std::unique_ptr<Os> desktop = create({":65000", sound.address(), 2s});
};

TEST_F(PulseAudioTest, TheDefaultSinkIsTheDefaultOutputDevice) {
  EXPECT_EQ(desktop->default_output_device(), std::stoul(find_index("tarnix_a")));
  sound.pactl({"set-default-sink", "tarnix_b"});
  EXPECT_EQ(desktop->default_output_device(), std::stoul(find_index("tarnix_b")));
}

TEST_F(PulseAudioTest, VolumeIsTheLoudestChannelAsAScalar) {
  const DeviceId sink = std::stoul(find_index("tarnix_a"));
  sound.pactl({"set-sink-volume", "tarnix_a", "52428"});
  // 52428 of 65536 (PulseAudio's 100 %) is about 0.8. With two channels at 30000 and 60000, the
  // louder one decides: 60000 / 65536 ≈ 0.916.
  EXPECT_EQ(desktop->output_volume(sink), 52428.0f / 65536.0f);
  sound.pactl({"set-sink-volume", "tarnix_a", "30000", "60000"});
  EXPECT_EQ(desktop->output_volume(sink), 60000.0f / 65536.0f);
}

TEST_F(PulseAudioTest, SettingTheVolumeScalesEveryChannelAndKeepsTheBalance) {
  const DeviceId sink = std::stoul(find_index("tarnix_a"));
  sound.pactl({"set-sink-volume", "tarnix_a", "60000", "30000"});
  // The louder channel goes to the asked volume and the other keeps its ratio to it, so
  // 60000/30000 scaled to 30000 gives 30000/15000.
  ASSERT_TRUE(desktop->set_output_volume(sink, 30000.0f / 65536.0f));
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(30000u, 15000u));
  ASSERT_TRUE(desktop->set_output_volume(sink, 0.0f));
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(0u, 0u));
  // After both channels reach zero no ratio is left, so full scale sets both to 65536.
  ASSERT_TRUE(desktop->set_output_volume(sink, 1.0f));
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(65536u, 65536u));
}

TEST_F(PulseAudioTest, AMissingSinkOrServerHasNoVolume) {
  EXPECT_EQ(desktop->output_volume(4242), std::nullopt);
  EXPECT_FALSE(desktop->set_output_volume(4242, 0.5f));
  // An address with no socket behind it gives no default device and denies capture.
  auto no_server = create({":65000", "unix:/nonexistent/native", 2s});
  EXPECT_EQ(no_server->default_output_device(), std::nullopt);
  EXPECT_EQ(no_server->capture_authorization_status(), CaptureAuthorization::Denied);
}

TEST_F(PulseAudioTest, CaptureIsAuthorizedOnceARecordingSourceExists) {
  // The sinks' monitors do not count.
  EXPECT_EQ(desktop->capture_authorization_status(), CaptureAuthorization::Denied);
  sound.pactl({"load-module", "module-null-source", "source_name=tarnix_mic"});
  EXPECT_EQ(desktop->capture_authorization_status(), CaptureAuthorization::Authorized);
}

}  // namespace
}  // namespace tarnix::os::x11

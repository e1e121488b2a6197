// The recorder's start on a real sound server that freezes: the start fails within its
// bound, and meanwhile the runtime's task threads run everything else as usual.

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "actions/voice_recorder.h"
#include "actions/voice_session.h"
#include "os/x11/pulse_recorder.h"
#include "runtime/runtime.h"
#include "eventually.h"
#include "servers.h"
#include "shell/headless/headless_app.h"

namespace tarnix::actions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FrozenServer : public ::testing::Test {
 protected:
  FrozenServer() {
    sound.add_microphone();
    auto link = std::make_shared<os::x11::PulseLink>(sound.address(), 2000ms);
    h.app.manage_shared(
        std::make_shared<VoiceRecorder>(std::make_unique<os::x11::PulseRecorder>(link)));
    h.app.manage_shared(std::make_shared<VoiceSession>());
  }
  ~FrozenServer() override {
    sound.thaw();
    h.app.shutdown();
    EXPECT_TRUE(rt->shutdown(5s));
  }

  // A start on a runtime task; its answer.
  std::future<bool> start() {
    auto answer = std::make_shared<std::promise<bool>>();
    rt->spawn([](shell::App app, std::shared_ptr<std::promise<bool>> answer) -> runtime::Task<void> {
      answer->set_value(co_await start_recording(app));
    }(h.app, answer));
    return answer->get_future();
  }

  // A task spawned now; ready once it ran.
  std::future<void> any_task() {
    auto ran = std::make_shared<std::promise<void>>();
    rt->spawn([](std::shared_ptr<std::promise<void>> ran) -> runtime::Task<void> {
      ran->set_value();
      co_return;
    }(ran));
    return ran->get_future();
  }

  testing::SoundServer sound;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2, 2);
  shell::HeadlessApp h = shell::make_headless_app(*rt);
};

TEST_F(FrozenServer, StartsFailWithinTheirBoundAndNoTaskThreadWaitsMeanwhile) {
  // Connected and recording once, as after the program's first take.
  ASSERT_TRUE(start().get());
  emit_stop_recording(h.app);
  sound_server(h.app).settle();

  sound.freeze();
  // As many starts as the runtime has task threads, at once (two hotkeys).
  const Clock::time_point asked = Clock::now();
  std::future<bool> first = start();
  std::future<bool> second = start();
  EXPECT_EQ(any_task().wait_for(1s), std::future_status::ready)
      << "a task waited for the frozen server";
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  const auto failed_after = Clock::now() - asked;
  // The bound is kRecorderStartBound; a loaded machine may add a little.
  EXPECT_LT(failed_after, kRecorderStartBound + 1500ms);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second.get()) << "the page does not record through a frozen server either";

  // Answering again: the next start records, and no take the frozen server began late runs on.
  sound.thaw();
  EXPECT_TRUE(start().get());
  emit_stop_recording(h.app);
  sound_server(h.app).settle();
  // What records then is the microphone's own feed alone.
  EXPECT_TRUE(testing::eventually([&] {
    const std::string outputs = sound.pactl({"list", "short", "source-outputs"});
    return outputs.find("protocol-native") == outputs.rfind("protocol-native");
  })) << sound.pactl({"list", "short", "source-outputs"});
}

}  // namespace
}  // namespace tarnix::actions

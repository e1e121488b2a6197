/*
 * Tests the adapter that routes the engine's AI requests through the application state's provider
 * clients. It uses loopback HTTP servers on a real runtime. HeldServer holds a request open so a
 * test can rebuild the clients while it waits. This shows that a request started before a rebuild
 * keeps the clients it began with, and that later requests see the new ones. Other tests check
 * that errors reach the caller as the clients report them, and that the duck percent is the
 * setting as stored.
 */
#include "wiring/ai_backend.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "ai/testing/held_server.h"
#include "ai/testing/loopback_server.h"
#include "ai/testing/printers.h"
#include "ai/testing/run_task.h"
#include "wiring/duck_percent.h"

namespace tarnix::wiring {
namespace {

using state::Provider;
using testing::HeldServer;
using testing::LoopbackServer;

constexpr const char* kGenerate = "/api/generate";
constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

// Runs a task on a real runtime and hands back its result when asked.
class InFlight {
 public:
  // The task is spawned at once and runs while the test thread goes on. finish writes into done_,
  // so this InFlight must stay alive until result() has returned.
  InFlight(runtime::Runtime& rt, runtime::Task<ai::AiResult> task) {
    rt.spawn(finish(std::move(task), &done_));
  }
  // Blocks the test thread until the spawned task has set the promise. Call it only once, because
  // a promise hands out a single future.
  ai::AiResult result() { return done_.get_future().get(); }

 private:
  static runtime::Task<void> finish(runtime::Task<ai::AiResult> task,
                                    std::promise<ai::AiResult>* done) {
    done->set_value(co_await std::move(task));
  }
  std::promise<ai::AiResult> done_;
};

class AiBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    std::filesystem::create_directories(dir_);
    ::setenv("HOME", dir_.c_str(), 1);  // no credentials.json there
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Changing the setting alone does not move requests. reinitialize_ai_clients rebuilds the
  // provider clients from the settings, and that rebuild is what these tests race against requests
  // already in flight.
  void point_ollama_at(const std::string& base) {
    state_->settings.lock()->ollama_base_url = base;
    app_state::reinitialize_ai_clients(*state_);
  }

  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("tarnix-ai-backend-" + std::to_string(::getpid()));
  // Members initialize in declaration order: dir_ exists before state_ uses it, and rt_ and state_
  // exist before backend_ binds to them.
  std::unique_ptr<app_state::AppState> state_ =
      std::make_unique<app_state::AppState>(dir_ / "data", testing::closed_api_bases());
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(1, 2);
  AiBackendAdapter backend_{*rt_, *state_};
};

TEST_F(AiBackendTest, ARebuildDuringARequestAffectsOnlyLaterOnes) {
  HeldServer a(kGenerate, R"({"response":"from A"})");
  LoopbackServer b;
  b.reply(200, R"({"response":"from B"})");
  point_ollama_at(a.base_url());

  InFlight first(*rt_, backend_.complete("sys", "text", Provider::Ollama, "llama3"));
  ASSERT_TRUE(a.wait_until_held());
  // The rebuild comes only after A is holding the first request, so it lands strictly while that
  // request is open.
  point_ollama_at(b.base_url());
  a.release();

  EXPECT_EQ(*first.result(), "from A");
  InFlight second(*rt_, backend_.complete("sys", "text", Provider::Ollama, "llama3"));
  EXPECT_EQ(*second.result(), "from B");
  // B saw exactly one request, which shows the held first call never moved over to it.
  EXPECT_EQ(b.requests().size(), 1u);
}

TEST_F(AiBackendTest, BothHalvesOfAVoiceRequestUseOneSnapshot) {
  HeldServer a(kTranscriptions, R"({"text":"spoken"})");
  a.server().reply_to(kGenerate, 200, R"({"response":"done at A"})");
  LoopbackServer b;
  point_ollama_at(a.base_url());
  // Transcription needs an OpenAI member; point it at the same loopback server.
  {
    auto providers = state_->providers.lock();
    // The third argument reuses the Ollama member's client, while the key and base URL aim the
    // OpenAI member at server A.
    providers->openai = ai::ApiClient{"sk-voice", a.base_url() + "/v1", providers->ollama.client};
  }

  InFlight voice(*rt_, backend_.transcribe_and_complete({1, 2}, "audio/mp4", "sys",
                                                        Provider::Ollama, "llama3"));
  ASSERT_TRUE(a.wait_until_held());
  point_ollama_at(b.base_url());  // also drops the OpenAI member: no key in this HOME
  a.release();

  const ai::AiResult result = voice.result();
  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(*result, "done at A");
  // A single authorization with the old key shows the transcription half ran on the snapshot taken
  // before the rebuild.
  EXPECT_EQ(a.authorizations(), std::vector<std::string>{"Bearer sk-voice"});
  EXPECT_TRUE(b.requests().empty());
  InFlight later(*rt_, backend_.transcribe({1}, "audio/mp4"));
  // A transcription started after the rebuild finds no key, which proves the rebuild did take
  // effect for new requests.
  EXPECT_EQ(later.result().error(), ai::AiError::missing_key());
}

TEST_F(AiBackendTest, FailuresReachTheEngineUnchanged) {
  LoopbackServer server;
  server.reply(503, "down");
  point_ollama_at(server.base_url());
  InFlight failed(*rt_, backend_.complete("sys", "text", Provider::Ollama, "llama3"));
  // The HTTP status and the body combine into one message, for example 503 and "down" give "Ollama
  // 503: down".
  EXPECT_EQ(failed.result().error(), ai::AiError::api("Ollama 503: down"));
}

TEST_F(AiBackendTest, TheDuckPercentIsTheSettingUnchanged) {
  // The loop includes -3 and 250, outside 0 to 100, to show the value comes back without clamping.
  for (std::int32_t percent : {100, 40, 0, -3, 250}) {
    state_->settings.lock()->recording_duck_percent = percent;
    EXPECT_EQ(recording_duck_percent(*state_), percent);
  }
}

}  // namespace
}  // namespace tarnix::wiring

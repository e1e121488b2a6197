/*
 * Tests the strict base64 decoder and the voice commands run through the Commands fixture. Each
 * command call goes through ok() or failure() with named arguments, and the test then inspects the
 * VoiceSession state and the events that were emitted. The recording tests first put the first
 * prompt into the session with set(). In the finish test the order of steps matters: undecodable
 * audio and a missing mime leave the session as it was, so the later empty-audio call still finds
 * the recording to take.
 */
#include "actions/voice_session.h"
#include "commands/base64.h"
#include "commands/commands_fixture.h"

namespace tarnix::commands::testing {
namespace {

using VoiceCommands = Commands;

// Only complete four-character groups with '=' padding are accepted, and unused low bits must be
// zero. For example, "TQ" is 010011 010000: the first 8 bits are 0x4D ('M') and the 4 bits left
// over are 0000. "TR" leaves 0001, so it is refused.
TEST(Base64, DecodesOnlyStrictPaddedStandardText) {
  using Bytes = std::vector<std::uint8_t>;
  // nullopt means the decoder refused the text. The empty text is valid and decodes to an empty
  // vector, which is a different result from nullopt.
  const std::pair<const char*, std::optional<Bytes>> cases[] = {
      {"", Bytes{}},
      {"TWFu", Bytes{'M', 'a', 'n'}},
      {"TWE=", Bytes{'M', 'a'}},
      {"TQ==", Bytes{'M'}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"TQ", std::nullopt},  // padding removed
      {"TWE", std::nullopt},
      {"TR==", std::nullopt},  // data bits in the unused low bits
      {"TWF=", std::nullopt},
      {"TWFu\n", std::nullopt},  // a line break
      {"TW Fu", std::nullopt},
      {"TW-_", std::nullopt},  // the URL alphabet
      {"T===", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // padding inside
      {"=TWF", std::nullopt},
  };
  // Streaming the text into the failure message shows which case failed.
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_base64_strict(text), bytes) << text;
}

TEST_F(VoiceCommands, AudioThatDoesNotDecodeLeavesTheRecordingOpen) {
  auto& session = app().state<actions::VoiceSession>();
  session.set(state().prompts.copy().at(0));
  // The command still answers "null" for audio it cannot decode, but the session keeps its
  // recording.
  for (const char* audio : {"TQ", "TWFu\n", "not base64!"}) {
    EXPECT_EQ(ok("finish_recording", {{"audio", audio}, {"mime", "audio/webm"}}), "null");
    EXPECT_TRUE(session.current().has_value()) << audio;
  }
  // Argument parsing rejects the missing mime before anything else runs.
  EXPECT_TRUE(failure("finish_recording", {{"audio", ""}}).starts_with("invalid args `mime`"));
  EXPECT_TRUE(session.current().has_value()) << "a missing mime changes nothing";

  // Empty audio decodes to zero bytes, so this hand-over goes ahead and takes the recording.
  EXPECT_EQ(ok("finish_recording", {{"audio", ""}, {"mime", "audio/webm"}}), "null");
  EXPECT_FALSE(session.current().has_value()) << "the recording was taken";
  EXPECT_EQ(ok("finish_recording", {{"audio", "TWFu"}, {"mime", "audio/webm"}}), "null")
      << "a second hand-over finds no recording";
  // Lets work queued by the hand-overs run before the fixture ends.
  rt_->run_until_idle();
}

TEST_F(VoiceCommands, StopAndCancelTellTheRecorder) {
  EXPECT_EQ(ok("stop_voice_recording"), "null");
  // Stopping sends exactly one event, even when no session was set.
  EXPECT_EQ(events(), (decltype(events()){{"stop-recording", "null"}}));

  app().state<actions::VoiceSession>().set(state().prompts.copy().at(0));
  EXPECT_EQ(ok("cancel_recording"), "null");
  EXPECT_FALSE(app().state<actions::VoiceSession>().current().has_value());
  const auto sent = events();
  ASSERT_FALSE(sent.empty());
  // Only the first event is checked, so others may follow it.
  EXPECT_EQ(sent[0], (std::pair<std::string, std::string>("cancel-recording", "null")));
}

TEST_F(VoiceCommands, PromptIdsAreReadBeforeAnythingStarts) {
  for (const char* name : {"execute_prompt", "start_voice_recording", "voice_toggle"}) {
    EXPECT_EQ(failure(name, {{"id", 1}}), std::string("invalid args `id` for command `") + name +
                                              "`: expected a UUID string, found an integer");
    // A well-formed UUID that names no prompt still answers "null".
    EXPECT_EQ(ok(name, {{"id", "00000000-0000-4000-8000-000000000000"}}), "null")
        << "an id that names no prompt does nothing";
  }
  EXPECT_FALSE(app().state<actions::VoiceSession>().current().has_value());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tarnix::commands::testing

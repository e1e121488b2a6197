/*
 * Tests the settings commands. update_settings replaces the whole record with the given object, so
 * keys left out take their defaults. It saves settings.json and sends settings-changed, and it
 * builds new providers only when ollamaBaseURL changes. Settings that fail to read change nothing.
 * The tests also cover infer_provider, both called directly and as a command.
 */
#include "commands/commands_fixture.h"
#include "state/json_text.h"

namespace tarnix::commands::testing {
namespace {

using SettingsCommands = Commands;

// The default settings with only soundEffectsEnabled turned off, in the order they are serialized.
constexpr const char* kDefaultsWithoutSound =
    "{\"soundEffectsEnabled\":false,\"historyEnabled\":true,\"ollamaBaseURL\":\"http://"
    "127.0.0.1:11434\",\"overlayDuration\":10.0,\"overlaySize\":\"medium\","
    "\"recordingDuckPercent\":100,\"overlayFontSize\":13,\"resultPanelPosition\":"
    "\"bottomRight\",\"statusPillPosition\":\"bottomCenter\",\"maxHistoryItems\":100,"
    "\"pillSize\":\"small\",\"holdToRecordDebounce\":0.15,\"startSound\":\"pop\","
    "\"successSound\":\"glass\",\"errorSound\":\"basso\",\"launchAtLoginEnabled\":true}";

// The first update sets overlayDuration to 5; the second names only soundEffectsEnabled and brings
// overlayDuration back to its default 10.0, showing a replacement rather than a merge.
TEST_F(SettingsCommands, AnUpdateReplacesTheWholeRecordSavesAndAnnounces) {
  Json changed = Json::parse(ok("get_settings"));
  changed["overlayDuration"] = 5.0;
  ok("update_settings", {{"settings", changed}});
  EXPECT_EQ(Json::parse(ok("get_settings"))["overlayDuration"], 5.0);
  // Drains the first update's event so only the second one is compared.
  events();

  EXPECT_EQ(ok("update_settings", {{"settings", {{"soundEffectsEnabled", false}}}}), "null");
  EXPECT_EQ(ok("get_settings"), kDefaultsWithoutSound);
  EXPECT_EQ(events(), (decltype(events()){{"settings-changed", kDefaultsWithoutSound}}));
  EXPECT_EQ(file("settings.json"), state::pretty_text(Json::parse(kDefaultsWithoutSound)));
}

TEST_F(SettingsCommands, OnlyAChangedOllamaAddressRebuildsTheProviders) {
  auto client = [&] { return state().providers.copy().ollama.client; };
  const auto before = client();
  // Saving the very same settings keeps the provider client but still writes and announces.
  ok("update_settings", {{"settings", Json::parse(ok("get_settings"))}});
  EXPECT_EQ(client(), before) << "the same settings keep the provider set";
  EXPECT_EQ(events().size(), 1u) << "and still announce";

  // An address that differs from the current one only in case or by a trailing slash still counts
  // as a change, so each gets a new client and is stored exactly as given.
  for (const char* address : {"HTTP://127.0.0.1:11434", "HTTP://127.0.0.1:11434/"}) {
    const auto last = client();
    ok("update_settings", {{"settings", {{"ollamaBaseURL", address}}}});
    EXPECT_NE(client(), last) << address;
    EXPECT_EQ(state().providers.copy().ollama.base_url, address);
  }
}

TEST_F(SettingsCommands, TheLoginFlagIsStoredWithoutTouchingTheLoginItem) {
  const auto calls = backend().login_item();
  ok("update_settings", {{"settings", {{"launchAtLoginEnabled", false}}}});
  EXPECT_FALSE(state().settings.copy().launch_at_login_enabled);
  // The login flag is stored, but the login item's enable and disable counts stay where they were.
  EXPECT_EQ(backend().login_item().enable_calls, calls.enable_calls);
  EXPECT_EQ(backend().login_item().disable_calls, calls.disable_calls);
}

TEST_F(SettingsCommands, SettingsThatDoNotReadChangeNothing) {
  const std::string before = ok("get_settings");
  // Each of these fails: a text duration, an unknown sound name, null, an array, and 1e10 for
  // maxHistoryItems.
  for (const Json& settings :
       {Json{{"overlayDuration", "long"}}, Json{{"startSound", "trumpet"}}, Json(nullptr),
        Json::array({true, 1}), Json{{"maxHistoryItems", 1e10}}}) {
    const std::string why = failure("update_settings", {{"settings", settings}});
    EXPECT_TRUE(why.starts_with("invalid args `settings` for command `update_settings`: ")) << why;
  }
  EXPECT_EQ(ok("get_settings"), before);
  // No settings file exists at start, and a rejected update writes none.
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json"));
  EXPECT_TRUE(events().empty());
}

TEST(InferProvider, GuessesFromTheModelName) {
  // Case is ignored, whisper counts anywhere in the name, and o1, chatgpt-4o and the empty name
  // fall back to the last provider listed.
  const std::pair<const char*, const char*> cases[] = {
      {"gpt-5.4-mini", "openai"},
      {"GPT-5.4-MINI", "openai"},
      {"o3-mini", "openai"},
      {"o4-high", "openai"},
      {"whisper-1", "openai"},
      {"my-WHISPER", "openai"},
      {"claude-sonnet-4-6", "anthropic"},
      {"CLAUDE-SONNET-4-6", "anthropic"},
      {"gemini-2.5-flash", "google"},
      {"GEMIN\xC4\xB0", "google"},  // U+0130 lowers to i + dot
      {"llama3", "ollama"},
      {"o1", "ollama"},
      {"", "ollama"},
      {"chatgpt-4o", "ollama"},
      {"\xE2\x84\xAA"
       "claude",
       "anthropic"},
  };
  for (const auto& [model, provider] : cases) {
    EXPECT_EQ(state::name_of(infer_provider(model)), provider) << model;
  }
}

TEST_F(SettingsCommands, InferProviderAnswersAProviderName) {
  // The command answers the provider's name as a JSON string and rejects a model that is not a
  // string.
  EXPECT_EQ(ok("infer_provider", {{"model", "gemini-2.5-flash"}}), "\"google\"");
  EXPECT_EQ(failure("infer_provider", {{"model", 3}}),
            "invalid args `model` for command `infer_provider`: expected a string, found an "
            "integer");
}

}  // namespace
}  // namespace tarnix::commands::testing

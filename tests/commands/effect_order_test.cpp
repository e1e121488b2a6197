// A stored change reaches the rest of the program before the pages hear of it: what each
// announcement finds already done, looked at the moment it is delivered.

#include "commands/commands_fixture.h"
#include "state/json_text.h"
#include "tray/tray.h"

namespace tarnix::commands::testing {
namespace {

// Checks that, by the time the page labelled "settings" is handed an event, the change behind it
// is already stored, registered and shown. SetUp hooks each delivery and takes a snapshot of the
// prompts file, the hotkey count, the tray's "prompt:" entries, the settings file and the Ollama
// base URL. Each test then compares its one snapshot with what get_prompts or get_settings answer
// afterwards. This helper builds an active, non-default prompt with a hotkey, so that saving it
// adds both a hotkey and a menu entry.
Json prompt_with_hotkey(const char* id, const char* name) {
  return {{"id", id},
          {"name", name},
          {"systemPrompt", "S"},
          {"provider", "ollama"},
          {"model", "llama3"},
          {"hotkey", {{"keyCode", 40}, {"modifiers", 0x100000 | 0x20000}}},
          {"inputMode", "text"},
          {"outputMode", "paste"},
          {"isActive", true},
          {"isDefault", false}};
}

// What was in place when an event was delivered.
struct Seen {
  std::string event;
  std::string prompts_file;
  // Hotkeys the backend held at delivery; compared with the count once the command has finished.
  std::size_t hotkeys = 0;
  std::vector<std::string> menu_ids;
  std::string settings_file;
  std::string ollama_base;
};

class EffectOrder : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    backend().on_delivery([this](const shell::HeadlessBackend::DeliveredEvent& e) {
      // Deliveries to any other window are ignored, so the tests can expect exactly one snapshot
      // per command.
      if (e.label != "settings") return;
      Seen s{e.event, file("prompts.json"),  backend().hotkeys().size(),
             {},      file("settings.json"), state().providers.lock()->ollama.base_url};
      for (const auto& item : backend().tray(tray::kTrayId)->menu.items) {
        if (item.id.starts_with("prompt:")) s.menu_ids.push_back(item.id);
      }
      seen_.push_back(std::move(s));
    });
  }
  // Removes the hook, whose lambda holds this, so that it is not called once the fixture has gone.
  void TearDown() override { backend().on_delivery(nullptr); }

  std::vector<Seen> seen_;
};

TEST_F(EffectOrder, EveryListChangeIsWrittenRegisteredAndInTheMenuBeforeItIsAnnounced) {
  // Order matters: save_prompts stores kA first, so that duplicate_prompt and delete_prompt find
  // that id.
  const std::pair<const char*, std::function<Json()>> cases[] = {
      {"save_prompts",
       [] {
         return Json{{"prompts", Json::array({prompt_with_hotkey(kA, "Mine")})}};
       }},
      {"add_prompt", [] { return Json::object(); }},
      {"duplicate_prompt",
       [] {
         return Json{{"id", kA}};
       }},
      {"delete_prompt",
       [] {
         return Json{{"id", kA}};
       }},
      {"reset_default_prompts", [] { return Json::object(); }},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command);
    // seen_ collects across the loop, so each case starts empty.
    seen_.clear();
    ok(command, args());
    const std::string now = ok("get_prompts");
    ASSERT_EQ(seen_.size(), 1u);
    const Seen& s = seen_[0];
    EXPECT_EQ(s.event, "prompts-changed");
    // The file must already equal the pretty-printed final list, which shows it was written before
    // the event went out.
    EXPECT_EQ(s.prompts_file, state::pretty_text(Json::parse(now)));
    EXPECT_EQ(s.hotkeys, backend().hotkeys().size());
    std::vector<std::string> active;
    for (const auto& p : Json::parse(now)) {
      // Only active prompts are expected in the menu, in stored order, with the "prompt:" prefix.
      if (p["isActive"]) active.push_back("prompt:" + p["id"].get<std::string>());
    }
    EXPECT_EQ(s.menu_ids, active);
  }
}

TEST_F(EffectOrder, NewSettingsAreWrittenAndTheClientsRebuiltBeforeTheyAreAnnounced) {
  Json settings = Json::parse(ok("get_settings"));
  // A new base URL is observable only if the providers were rebuilt before delivery.
  settings["ollamaBaseURL"] = "http://127.0.0.1:9/";
  settings["overlayDuration"] = 4.0;
  ok("update_settings", {{"settings", settings}});
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].event, "settings-changed");
  EXPECT_EQ(Json::parse(seen_[0].settings_file)["overlayDuration"], 4.0);
  EXPECT_EQ(seen_[0].ollama_base, "http://127.0.0.1:9/");
}

}  // namespace
}  // namespace tarnix::commands::testing

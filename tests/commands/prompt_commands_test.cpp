/*
 * Tests the prompt commands: saving, reading, deleting, duplicating, adding and resetting prompts.
 * Each change is checked on every side it reaches: the stored list, prompts.json in the data dir
 * (the pretty form of what get_prompts returns), the registered hotkeys, the tray menu with one
 * item per prompt ahead of the fixed items, and a prompts-changed event carrying the serialized
 * list. The helpers build prompts in the page's JSON form and read the tray menu's item ids in
 * order.
 */
#include "commands/commands_fixture.h"
#include "state/json_text.h"
#include "tray/tray.h"

namespace tarnix::commands::testing {
namespace {

using PromptCommands = Commands;

// Builds a prompt in page form with fixed values for every field but id and name; a hotkey is
// added only when a key code is given.
Json prompt(std::string id, std::string name, std::optional<std::uint32_t> key_code = {}) {
  Json p = {{"id", std::move(id)},   {"name", std::move(name)}, {"systemPrompt", "S"},
            {"provider", "ollama"},  {"model", "llama3"},       {"inputMode", "text"},
            {"outputMode", "paste"}, {"isActive", true},        {"isDefault", false}};
  // The page form writes these modifiers as their decimal sum, 1179648.
  if (key_code) p["hotkey"] = {{"keyCode", *key_code}, {"modifiers", 0x100000 | 0x20000}};
  return p;
}

// An id used as an unknown id in the lookup tests and as a third valid id in the rejection test.
constexpr const char* kC = "00000000-0000-4000-8000-00000000000c";

// Items without an id show up as empty strings, so separators keep their place in the list.
std::vector<std::string> menu_ids(const shell::HeadlessBackend& backend) {
  std::vector<std::string> ids;
  for (const auto& item : backend.tray(tray::kTrayId)->menu.items) ids.push_back(item.id);
  return ids;
}

TEST_F(PromptCommands, SavingStoresWritesRegistersRebuildsAndAnnounces) {
  const Json list = Json::array({prompt(kA, "One", 40), prompt(kB, "Two")});
  EXPECT_EQ(ok("save_prompts", {{"prompts", list}}), "null");

  const std::string page_form = ok("get_prompts");
  // The page form keeps a fixed key order and writes hotkey only for the prompt that has one.
  EXPECT_EQ(page_form,
            "[{\"id\":\"00000000-0000-4000-8000-00000000000a\",\"name\":\"One\",\"systemPrompt\":"
            "\"S\",\"provider\":\"ollama\",\"model\":\"llama3\",\"hotkey\":{\"keyCode\":40,"
            "\"modifiers\":1179648},\"inputMode\":\"text\",\"outputMode\":\"paste\",\"isActive\":"
            "true,\"isDefault\":false},{\"id\":\"00000000-0000-4000-8000-00000000000b\",\"name\":"
            "\"Two\",\"systemPrompt\":\"S\",\"provider\":\"ollama\",\"model\":\"llama3\","
            "\"inputMode\":\"text\",\"outputMode\":\"paste\",\"isActive\":true,\"isDefault\":"
            "false}]");
  // The event's payload is exactly the text get_prompts returns.
  EXPECT_EQ(events(), (decltype(events()){{"prompts-changed", page_form}}));
  EXPECT_EQ(file("prompts.json"), state::pretty_text(Json::parse(page_form)));
  // Of the two prompts, only One carries a hotkey, so exactly one is registered.
  EXPECT_EQ(backend().hotkeys().size(), 1u);
  // Each prompt gets a menu item with id "prompt:" plus its id, in list order, ahead of the fixed
  // items.
  EXPECT_EQ(menu_ids(backend()),
            (std::vector<std::string>{std::string("prompt:") + kA, std::string("prompt:") + kB, "",
                                      "settings", "", "quit"}));
}

TEST_F(PromptCommands, AnEmptyListLeavesNoHotkeyAndOnlyTheFixedMenuItems) {
  ok("save_prompts", {{"prompts", Json::array({prompt(kA, "One", 40)})}});
  // Drains the first save's event so only the empty save's event is counted.
  events();
  EXPECT_EQ(ok("save_prompts", {{"prompts", Json::array()}}), "null");
  EXPECT_EQ(file("prompts.json"), "[]");
  // Saving an empty list unregisters the hotkey the earlier save registered.
  EXPECT_TRUE(backend().hotkeys().empty());
  EXPECT_EQ(menu_ids(backend()), (std::vector<std::string>{"settings", "", "quit"}));
  EXPECT_EQ(events(), (decltype(events()){{"prompts-changed", "[]"}}));
}

TEST_F(PromptCommands, ABadPromptRejectsTheWholeListAndChangesNothing) {
  ok("save_prompts", {{"prompts", Json::array({prompt(kA, "One", 40)})}});
  events();
  const std::string before = file("prompts.json");
  Json missing = prompt(kB, "Two");
  missing.erase("isDefault");
  Json bad_mode = prompt(kB, "Two");
  bad_mode["inputMode"] = "shout";
  // The cases are a list whose second prompt lacks isDefault, an unknown input mode, a single
  // prompt instead of a list, null, and a list holding a list.
  for (const Json& args :
       {Json{{"prompts", Json::array({prompt(kC, "Ok"), missing})}},
        Json{{"prompts", Json::array({bad_mode})}}, Json{{"prompts", prompt(kA, "not a list")}},
        Json{{"prompts", nullptr}}, Json{{"prompts", Json::array({Json::array()})}}}) {
    const std::string why = failure("save_prompts", args);
    EXPECT_TRUE(why.starts_with("invalid args `prompts` for command `save_prompts`: ")) << why;
  }
  // The first case's valid prompt kC is not kept either: the file, hotkeys, stored list and events
  // all stay as the first save left them.
  EXPECT_EQ(file("prompts.json"), before);
  EXPECT_EQ(backend().hotkeys().size(), 1u);
  EXPECT_EQ(state().prompts.copy().size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(PromptCommands, ARepeatedIdIsRenewedForTheLaterPrompt) {
  ok("save_prompts",
     {{"prompts", Json::array({prompt(kA, "First"), prompt(kB, "Other"), prompt(kA, "Second")})}});
  const auto stored = state().prompts.copy();
  ASSERT_EQ(stored.size(), 3u);
  // The first prompt with a repeated id keeps it; the later one gets a fresh id unlike any in the
  // list.
  EXPECT_EQ(stored[0].id.to_string(), kA);
  EXPECT_EQ(stored[1].id.to_string(), kB);
  EXPECT_NE(stored[2].id.to_string(), kA);
  EXPECT_NE(stored[2].id.to_string(), kB);
  // The event carries the list as stored, so the pages learn the renewed id.
  EXPECT_EQ(events().back().second, state::serialize_prompts(stored))
      << "the pages learn the new id";
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& p : state().prompts.copy()) out.push_back(p.name);
    return out;
  };
  // Only First still has kA, so deleting kA removes it and leaves Second.
  ok("delete_prompt", {{"id", kA}});
  EXPECT_EQ(names(), (std::vector<std::string>{"Other", "Second"}));
}

TEST_F(PromptCommands, ACopyFollowsItsOriginalInactiveWithoutHotkeys) {
  Json list = Json::array();
  // c - '0' turns the digits into 1 to 5, giving names P1 to P5 and key codes 41 to 45.
  for (char c : std::string("12345")) {
    list.push_back(prompt(std::string("00000000-0000-4000-8000-00000000000") + c,
                          std::string("P") + c, 40 + (c - '0')));
  }
  // The third prompt gets a voice prompt and the default flag, so the test can show which fields a
  // copy keeps.
  list[2]["voiceSystemPrompt"] = "V";
  list[2]["isDefault"] = true;
  ok("save_prompts", {{"prompts", list}});
  events();
  const std::string reply = ok("duplicate_prompt", {{"id", list[2]["id"]}});
  const auto prompts = state().prompts.copy();
  ASSERT_EQ(prompts.size(), 6u);
  // The copy is inserted right after its original, at index 3 of the six.
  const state::Prompt& copy = prompts[3];
  EXPECT_EQ(reply, state::serialize_prompt(copy));
  EXPECT_EQ(copy.name, "P3 (copy)");
  EXPECT_NE(copy.id, prompts[2].id);
  // A copy starts inactive, not default and without any hotkey, while it keeps both prompt texts.
  EXPECT_FALSE(copy.is_active);
  EXPECT_FALSE(copy.is_default);
  EXPECT_FALSE(copy.hotkey || copy.voice_start_hotkey || copy.voice_stop_hotkey);
  EXPECT_EQ(copy.voice_system_prompt, "V");
  EXPECT_EQ(copy.system_prompt, "S");
  EXPECT_EQ(events().size(), 1u);

  // Copying a copy appends " (copy)" once more.
  const Json again = Json::parse(ok("duplicate_prompt", {{"id", copy.id.to_string()}}));
  EXPECT_EQ(again["name"], "P3 (copy) (copy)");
}

TEST_F(PromptCommands, DuplicatingAnUnknownIdAnswersNullAndStoresNothing) {
  const std::string before = file("prompts.json");
  // An unknown id answers null, without writing the file or sending an event.
  EXPECT_EQ(ok("duplicate_prompt", {{"id", kC}}), "null");
  EXPECT_EQ(file("prompts.json"), before);
  EXPECT_TRUE(events().empty());
}

TEST_F(PromptCommands, DeletingAnUnknownIdStillStoresAndAnnounces) {
  ok("save_prompts", {{"prompts", Json::array({prompt(kA, "One", 40)})}});
  events();
  // The file is removed first, so its reappearance shows that deleting an unknown id still writes
  // the list.
  fs::remove(data_dir() / "prompts.json");
  EXPECT_EQ(ok("delete_prompt", {{"id", kC}}), "null");
  EXPECT_EQ(file("prompts.json"), state::pretty_text(Json::parse(ok("get_prompts"))));
  EXPECT_EQ(backend().hotkeys().size(), 1u);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(PromptCommands, AddedPromptsGoAtTheEndWithFreshIds) {
  const Json first = Json::parse(ok("add_prompt"));
  const Json second = Json::parse(ok("add_prompt"));
  EXPECT_NE(first["id"], second["id"]);
  // Everything a new prompt holds after its id, in serialized order.
  const std::string expected_rest =
      "\"name\":\"New Prompt\",\"systemPrompt\":\"\",\"provider\":\"openai\",\"model\":"
      "\"gpt-5.4-mini\",\"inputMode\":\"text\",\"outputMode\":\"paste\",\"isActive\":true,"
      "\"isDefault\":false}";
  const auto prompts = state().prompts.copy();
  // The fixture starts with four built-in prompts, so the two added ones sit at indexes 4 and 5.
  ASSERT_EQ(prompts.size(), 6u);
  EXPECT_EQ(state::serialize_prompt(prompts[5]),
            "{\"id\":\"" + second["id"].get<std::string>() + "\"," + expected_rest);
  EXPECT_EQ(prompts[4].id.to_string(), first["id"]);
  // Each add sends its own prompts-changed event.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(PromptCommands, ResetGivesTheBuiltInsWithNewIdsEachTime) {
  ok("add_prompt");
  const Json first = Json::parse(ok("reset_default_prompts"));
  const std::string reply = ok("reset_default_prompts");
  const Json second = Json::parse(reply);
  EXPECT_EQ(reply, ok("get_prompts"));
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 4u);
  // Each reset gives the same four built-ins in the same order, but with fresh ids every time.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(first[i]["id"], second[i]["id"]);
    EXPECT_EQ(first[i]["name"], second[i]["name"]);
  }
  const auto sent = events();
  // One event for the add and one for each reset; the last carries the reply of the second reset.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], (std::pair<std::string, std::string>("prompts-changed", reply)));
}

}  // namespace
}  // namespace tarnix::commands::testing

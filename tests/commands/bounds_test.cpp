// What a page may store is bounded, so that every state file can be read back: a text
// beyond its bound is an argument error that changes nothing, and a list too large for a
// state file as a whole is refused when it is saved.

#include "commands/call.h"
#include "commands/commands_fixture.h"
#include "storage/files.h"

namespace tarnix::commands::testing {
namespace {

using Bounds = Commands;

Json prompt_with(const char* member, std::string text) {
  Json p = {
      {"id", kA},          {"name", "P"},         {"systemPrompt", "S"},   {"provider", "ollama"},
      {"model", "llama3"}, {"inputMode", "text"}, {"outputMode", "paste"}, {"isActive", true},
      {"isDefault", false}};
  p[member] = std::move(text);
  return p;
}

// save_prompts' arguments: one prompt whose `member` carries the text.
std::function<Json(std::string)> saving_prompt_with(const char* member) {
  return [member](std::string t) {
    return Json{{"prompts", Json::array({prompt_with(member, std::move(t))})}};
  };
}

struct Bounded {
  const char* what;
  std::size_t bound;
  std::function<Json(std::string)> call_args;  // the arguments that carry the text
  const char* command;
  const char* error_start;
};

TEST_F(Bounds, ATextAtItsBoundIsStoredOneByteMoreIsAnArgumentError) {
  const std::vector<Bounded> cases{
      {"a prompt's name", kMaxShortText, saving_prompt_with("name"), "save_prompts",
       "invalid args `prompts` for command `save_prompts`: element 0: name holds "},
      {"a model", kMaxShortText, saving_prompt_with("model"), "save_prompts",
       "invalid args `prompts` for command `save_prompts`: element 0: model holds "},
      {"a system prompt", kMaxPromptText, saving_prompt_with("systemPrompt"), "save_prompts",
       "invalid args `prompts` for command `save_prompts`: element 0: systemPrompt holds "},
      {"a voice system prompt", kMaxPromptText, saving_prompt_with("voiceSystemPrompt"),
       "save_prompts",
       "invalid args `prompts` for command `save_prompts`: element 0: voiceSystemPrompt holds "},
      {"the Ollama address", kMaxShortText,
       [](std::string t) {
         return Json{{"settings", {{"ollamaBaseURL", t}}}};
       },
       "update_settings",
       "invalid args `settings` for command `update_settings`: ollamaBaseURL holds "},
      {"an API key", kMaxShortText,
       [](std::string t) {
         return Json{{"provider", "openai"}, {"key", t}};
       },
       "save_api_key", "invalid args `key` for command `save_api_key`: the text holds "},
  };
  for (const Bounded& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string settings = ok("get_settings"), prompts = ok("get_prompts");
    const std::string why = failure(c.command, c.call_args(std::string(c.bound + 1, 'x')));
    EXPECT_TRUE(why.starts_with(c.error_start)) << why;
    EXPECT_NE(why.find(std::to_string(c.bound + 1) + " bytes, at most " + std::to_string(c.bound)),
              std::string::npos)
        << why;
    EXPECT_EQ(ok("get_settings"), settings);
    EXPECT_EQ(ok("get_prompts"), prompts);
    EXPECT_FALSE(fs::exists(data_dir() / "credentials.json"));
    EXPECT_EQ(ok(c.command, c.call_args(std::string(c.bound, 'x'))), "null");
  }
}

TEST_F(Bounds, APromptListTooLargeForItsFileIsRefusedAndNothingChanges) {
  // Each system prompt within its bound; together past what prompts.json may hold.
  Json list = Json::array();
  for (std::size_t total = 0; total <= storage::kMaxFileBytes; total += kMaxPromptText) {
    Json p = prompt_with("systemPrompt", std::string(kMaxPromptText, 's'));
    p["id"] = state::Uuid::random_v4().to_string();
    list.push_back(std::move(p));
  }
  const std::string before = file("prompts.json");
  EXPECT_EQ(failure("save_prompts", {{"prompts", list}}),
            "Could not save prompts: File too large");
  EXPECT_EQ(file("prompts.json"), before);
  EXPECT_EQ(state().prompts.copy().size(), 4u);
}

}  // namespace
}  // namespace tarnix::commands::testing

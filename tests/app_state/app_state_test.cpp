/*
 * Tests how AppState starts from its data folder and saves to it, each test in a fresh temporary
 * home. The helpers build the exact text expected on disk. built_in_prompts_file puts random ids
 * into a fixed prompts.json, and history_file makes entries whose input text is their second, so
 * inputs_of shows which entries a trim kept and in what order. A first start writes only
 * prompts.json, in a folder of mode 0700, and later starts read it back without writing. A damaged
 * file stays untouched through any number of starts until the first save renames it to a
 * .unreadable- copy. History is trimmed to maxHistoryItems by timestamp: in memory at start, and
 * in the file at save.
 */
#include "app_state/app_state.h"

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "app_state/fresh_state.h"
#include "state/json_text.h"
#include "state/prompts.h"
#include "storage/testing/temp_home.h"

namespace tarnix::app_state {
namespace {

using namespace state;
using namespace std::chrono;
using testing::closed_api_bases;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;

// prompts.json of the four built-in prompts, with their ids in place of {0} to {3}.
std::string built_in_prompts_file(const std::vector<Prompt>& prompts) {
  // Placeholders {0} to {3} stand where the random ids go. The rest is the exact text the program
  // is expected to write, with members in byte order and two-space indents, so the comparison
  // checks format as well as content.
  std::string text = R"([
  {
    "hotkey": {
      "keyCode": 17,
      "modifiers": 786432
    },
    "id": "{0}",
    "inputMode": "text",
    "isActive": true,
    "isDefault": true,
    "model": "gpt-5.4-mini",
    "name": "Fix Grammar",
    "outputMode": "paste",
    "provider": "openai",
    "systemPrompt": "Fix the grammar and spelling of the following text. Return only the corrected text, nothing else."
  },
  {
    "hotkey": {
      "keyCode": 59,
      "modifiers": 0
    },
    "id": "{1}",
    "inputMode": "voice",
    "isActive": true,
    "isDefault": true,
    "model": "gpt-5.4-mini",
    "name": "Voice Note",
    "outputMode": "paste",
    "provider": "openai",
    "systemPrompt": "Clean up the following transcribed speech. Fix grammar, remove filler words, and format as clear text. Return only the cleaned text.",
    "voiceStartHotkey": {
      "keyCode": 15,
      "modifiers": 786432
    },
    "voiceStopHotkey": {
      "keyCode": 15,
      "modifiers": 786432
    }
  },
  {
    "hotkey": {
      "keyCode": 12,
      "modifiers": 786432
    },
    "id": "{2}",
    "inputMode": "text",
    "isActive": true,
    "isDefault": true,
    "model": "claude-sonnet-4-6",
    "name": "Translate to Ukrainian",
    "outputMode": "overlay",
    "provider": "anthropic",
    "systemPrompt": "Translate the following text to Ukrainian. Provide a brief explanation of any nuances or idioms that don't translate directly."
  },
  {
    "id": "{3}",
    "inputMode": "textVoice",
    "isActive": true,
    "isDefault": true,
    "model": "gpt-5.4-mini",
    "name": "Voice Command",
    "outputMode": "paste",
    "provider": "openai",
    "systemPrompt": "Follow the user's spoken instruction to transform the provided text. Return only the transformed result."
  }
])";
  for (std::size_t i = 0; i < prompts.size(); ++i) {
    const std::string mark = "{" + std::to_string(i) + "}";
    // Each mark is found and replaced once, in order. A uuid has no braces, so an id already put
    // in cannot be mistaken for a later mark. With more prompts than marks, find returns npos and
    // std::string::replace throws std::out_of_range.
    text.replace(text.find(mark), mark.size(), prompts[i].id.to_string());
  }
  return text;
}

// Ids in list order, so the prompts of two starts can be compared position by position.
std::vector<std::string> ids_of(const std::vector<Prompt>& prompts) {
  std::vector<std::string> ids;
  for (const auto& p : prompts) ids.push_back(p.id.to_string());
  return ids;
}

// History entries one second apart, in the given order of seconds.
std::string history_file(std::vector<int> seconds) {
  // Every entry is dated 2024-03-01 00:00:00 plus s seconds and has s as its input text, so the
  // inputs read back show which entries survived and in what order. For example, {1, 5, 2} gives
  // entries at :01, :05 and :02, in that file order.
  Json list = Json::array();
  for (int s : seconds) {
    HistoryEntry e;
    e.id = Uuid::random_v4();
    e.timestamp = Timestamp{sys_days{2024y / 3 / 1} + std::chrono::seconds(s)};
    e.input_text = std::to_string(s);
    list.push_back(to_file_json(e));
  }
  return pretty_text(list);
}

std::vector<std::string> inputs_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> inputs;
  for (const auto& e : entries) inputs.push_back(e.input_text);
  return inputs;
}

// Each test gets its own temporary home, and dir is the data folder the program is expected to use
// in it. The tests rely on that folder holding nothing before they write to it.
class Startup : public ::testing::Test {
 protected:
  testkit::TempHome home;
  const std::filesystem::path dir = home.data_dir();
};

TEST_F(Startup, FirstStartWritesOnlyTheBuiltInPromptsInAnOwnerOnlyFolder) {
  // With the umask cleared, a folder mode of 0700 can come only from the code that creates the
  // folder, not from the process mask.
  testkit::Umask open_mask(0);
  // create finds the data folder by itself, unlike the constructor used in the other tests, which
  // is handed dir; the next check shows that both agree.
  const auto state = AppState::create(closed_api_bases());
  EXPECT_EQ(state->data_dir, dir);
  EXPECT_EQ(state->settings.copy(), AppSettings{});
  EXPECT_TRUE(state->history.copy().empty());
  const auto prompts = state->prompts.copy();
  ASSERT_EQ(prompts.size(), 4u);

  EXPECT_EQ(testkit::mode_of(dir), 0700u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"prompts.json"});
  EXPECT_EQ(read_file(dir / "prompts.json"), built_in_prompts_file(prompts));
}

TEST_F(Startup, SecondStartReadsTheSameIdsBackAndWritesNothing) {
  // The first start writes prompts.json, and its text is kept so that the second start can be
  // shown to leave it byte for byte.
  const auto first = ids_of(AppState::create(closed_api_bases())->prompts.copy());
  const auto text = read_file(dir / "prompts.json");
  const auto second = AppState::create(closed_api_bases());
  EXPECT_EQ(ids_of(second->prompts.copy()), first);
  EXPECT_EQ(read_file(dir / "prompts.json"), text);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"prompts.json"});
}

TEST_F(Startup, AnEmptyPromptListIsReplacedByTheBuiltInsAndWrittenBack) {
  // An empty list counts as no prompts: the start fills in the four built-ins and writes them back
  // at once.
  write_file(dir / "prompts.json", "[]");
  const auto prompts = AppState(dir, closed_api_bases()).prompts.copy();
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(read_file(dir / "prompts.json"), built_in_prompts_file(prompts));
}

TEST_F(Startup, DeletingEveryPromptWritesAnEmptyListAndTheNextStartBringsFreshBuiltIns) {
  AppState state(dir, closed_api_bases());
  const auto old_ids = ids_of(state.prompts.copy());
  // Clearing through the lock and then persisting writes the empty list. The next start, not this
  // one, turns it back into built-ins, with new random ids.
  state.prompts.lock()->clear();
  persist_prompts(state);
  EXPECT_EQ(read_file(dir / "prompts.json"), "[]");
  const auto fresh = AppState(dir, closed_api_bases()).prompts.copy();
  EXPECT_NE(ids_of(fresh), old_ids);
  EXPECT_EQ(read_file(dir / "prompts.json"), built_in_prompts_file(fresh));
}

TEST_F(Startup, HistoryIsTrimmedInMemoryWhileTheFileStaysAsItWas) {
  // With a bound of 2, the five entries are cut to the two newest by timestamp, at 4 s and 5 s,
  // and are held oldest first. The file keeps all five until something saves the history.
  write_file(dir / "settings.json", R"({"maxHistoryItems": 2})");
  const std::string file = history_file({1, 5, 2, 4, 3});
  write_file(dir / "history.json", file);
  AppState state(dir, closed_api_bases());
  EXPECT_EQ(inputs_of(state.history.copy()), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(read_file(dir / "history.json"), file);
}

TEST_F(Startup, HistoryWithinTheBoundKeepsTheFileOrder) {
  // Three entries under the default bound are kept in file order, not sorted by time.
  write_file(dir / "history.json", history_file({3, 1, 2}));
  EXPECT_EQ(inputs_of(AppState(dir, closed_api_bases()).history.copy()),
            (std::vector<std::string>{"3", "1", "2"}));
}

// A state file this program cannot read, and what stands in for it in memory meanwhile.
struct DamagedFile {
  const char* name;
  const char* what;
  std::string text;
  // holds_default tells whether the start left that part as a first start would. save is the call
  // that writes that file, which is also when the damaged file is put aside.
  bool (*holds_default)(AppState&);
  storage::Saved (*save)(AppState&);
};

void PrintTo(const DamagedFile& c, std::ostream* out) { *out << c.name << ", " << c.what; }

// The names in the folder that begin with `name`: the file and what was kept aside of it.
std::vector<std::string> names_of(const std::filesystem::path& dir, const std::string& name) {
  // A name sorts before any longer name that begins with it, so in a sorted listing the file comes
  // ahead of its aside copies.
  auto names = names_in(dir);
  std::erase_if(names, [&](const std::string& n) { return !n.starts_with(name); });
  return names;
}

std::string history_with_a_bad_timestamp() {
  std::string file = history_file({1, 2});
  // 20 is the length of the second entry's timestamp text. Swapping it for a word leaves valid
  // JSON with one timestamp the program cannot read.
  file.replace(file.find("2024-03-01T00:00:02Z"), 20, "yesterday");
  return file;
}

class DamagedAtStart : public Startup, public ::testing::WithParamInterface<DamagedFile> {};

// The file stays through any number of starts and goes aside only when the program first
// replaces it, so neither the user's text nor the next start's reading of it is lost.
TEST_P(DamagedAtStart, StaysUntilTheFirstSaveKeepsItAside) {
  const DamagedFile& c = GetParam();
  write_file(dir / c.name, c.text);
  // Two starts in a row: neither may move or change the file, or the second start would lose what
  // the first one read.
  for (int start = 0; start < 2; ++start) {
    AppState state(dir, closed_api_bases());
    EXPECT_TRUE(c.holds_default(state));
    EXPECT_EQ(names_of(dir, c.name), std::vector<std::string>{c.name});
    EXPECT_EQ(read_file(dir / c.name), c.text);
  }

  AppState state(dir, closed_api_bases());
  c.save(state);
  c.save(state);  // later saves replace the program's own file
  const auto names = names_of(dir, c.name);
  // The first save moved the damaged file aside once. The second save found the program's own file
  // there and made no further copy, so just the file and one .unreadable- copy remain.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], c.name);
  EXPECT_TRUE(names[1].starts_with(std::string(c.name) + ".unreadable-")) << names[1];
  EXPECT_EQ(read_file(dir / names[1]), c.text);
  AppState restarted(dir, closed_api_bases());
  EXPECT_TRUE(c.holds_default(restarted));  // what was saved: the defaults of the damaged start
  EXPECT_EQ(names_of(dir, c.name), names);
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, DamagedAtStart,
    ::testing::Values(
        DamagedFile{"settings.json", "text after the value", R"({"historyEnabled": false} x)",
                    fresh::settings, save_settings},
        DamagedFile{"settings.json", "one bad member",
                    R"({"startSound": "trumpet", "historyEnabled": false})", fresh::settings,
                    save_settings},
        DamagedFile{"prompts.json", "a prompt without its members",
                    R"([{"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "name": "mine"}])",
                    fresh::prompts, persist_prompts},
        DamagedFile{"prompts.json", "an object", R"({"prompts": []})", fresh::prompts,
                    persist_prompts},
        DamagedFile{"history.json", "one bad timestamp", history_with_a_bad_timestamp(),
                    fresh::history, save_history},
        DamagedFile{"history.json", "empty", "", fresh::history, save_history}));

TEST_F(Startup, AFolderWhereAFileShouldBeIsNotMoved) {
  // A directory stands where history.json should be. The save neither moves nor replaces it, and
  // no aside copy appears beside it.
  std::filesystem::create_directories(dir / "history.json" / "inside");
  AppState state(dir, closed_api_bases());
  save_history(state);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "history.json" / "inside"));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"history.json", "prompts.json"}));
}

TEST_F(Startup, SaveHistoryWritesTheTrimmedCopyAndLeavesMemoryAlone) {
  AppState state(dir, closed_api_bases());
  {
    auto history = state.history.lock();
    // The entries are pushed out of time order, all three within the second 10:00:00. A bound of 2
    // keeps the 900 ms and 100 ms entries by timestamp and drops the 0 ms one, whatever their
    // position in the list.
    for (int ms : {900, 100, 0}) {
      HistoryEntry e;
      e.timestamp = Timestamp{sys_days{2024y / 3 / 1} + 10h + milliseconds(ms)};
      e.input_text = std::to_string(ms);
      history->push_back(e);
    }
  }
  state.settings.lock()->max_history_items = 2;
  save_history(state);
  // The trim applies only to what is written; memory still holds all three entries.
  EXPECT_EQ(state.history.copy().size(), 3u);
  // Trimmed by the fractions; after a restart the two share their second and keep file order.
  AppState restarted(dir, closed_api_bases());
  EXPECT_EQ(inputs_of(restarted.history.copy()), (std::vector<std::string>{"100", "900"}));

  // A bound of zero or below writes an empty list.
  for (int bound : {0, -1}) {
    state.settings.lock()->max_history_items = bound;
    save_history(state);
    EXPECT_EQ(read_file(dir / "history.json"), "[]");
  }
}

TEST_F(Startup, EveryProviderSetReachesTheVendorsAtTheGivenAddresses) {
  ::setenv("OPENAI_API_KEY", "sk-test", 1);
  const ai::ApiBases bases = closed_api_bases();
  AppState state(dir, bases);
  ASSERT_TRUE(state.providers.lock()->openai);
  EXPECT_EQ(state.providers.lock()->openai->base_url, bases.openai);
  reinitialize_ai_clients(state);
  ASSERT_TRUE(state.providers.lock()->openai);
  EXPECT_EQ(state.providers.lock()->openai->base_url, bases.openai);
  ::unsetenv("OPENAI_API_KEY");
}

TEST_F(Startup, BuiltInPromptsGetFreshIdsEachTime) {
  // Two calls are compared position by position: every built-in gets a new random id on each call.
  const auto a = ids_of(default_prompts());
  const auto b = ids_of(default_prompts());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]);
}

}  // namespace
}  // namespace tarnix::app_state

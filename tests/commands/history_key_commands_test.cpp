/*
 * Exercises the history and API key page commands on the Commands fixture. Deleting or clearing
 * history writes history.json and announces "history-changed", and an older numbered copy of the
 * list is never announced after a newer one. An edit also waits for history_writer without holding
 * the main thread. Keys go to credentials.json with owner-only mode, and google is stored as
 * gemini. Environment variables win when reading, and ollama never has a key. test_provider is
 * checked against a loopback server.
 */
#include <sys/stat.h>

#include <thread>

#include "ai/testing/loopback_server.h"
#include "commands/commands_fixture.h"
#include "state/json_text.h"

namespace tarnix::commands::testing {
namespace {

using HistoryCommands = Commands;
using KeyCommands = Commands;

// The id is parsed and dereferenced, so it must be a valid UUID text. Tests reuse an id on purpose
// to show that every entry with it is removed.
state::HistoryEntry entry(const char* id, const char* input) {
  state::HistoryEntry e;
  e.id = *state::Uuid::parse(id);
  e.prompt_id = e.id;
  e.input_text = input;
  e.output_text = "out";
  e.model = "m";
  return e;
}

TEST_F(HistoryCommands, DeletingRemovesEveryEntryWithTheIdWritesAndAnnounces) {
  *state().history.lock() = {entry(kA, "1"), entry(kB, "2"), entry(kA, "3")};
  EXPECT_EQ(ok("delete_history_entry", {{"id", kA}}), "null");
  // Serialized as get_history answers, so one string checks the answer, the event payload and,
  // pretty-printed, the file.
  const std::string left = state::serialize_history({entry(kB, "2")});
  EXPECT_EQ(ok("get_history"), left);
  EXPECT_EQ(events(), (decltype(events()){{"history-changed", left}}));
  EXPECT_EQ(file("history.json"), state::pretty_text(Json::parse(left)));

  // kA is already gone; the unchanged list is announced anyway.
  ok("delete_history_entry", {{"id", kA}});
  EXPECT_EQ(events(), (decltype(events()){{"history-changed", left}})) << "unchanged, still sent";
}

TEST_F(HistoryCommands, ClearingAnEmptyHistoryStillWritesAndAnnounces) {
  // Clearing still writes "[]" even with history turned off.
  state().settings.lock()->history_enabled = false;
  EXPECT_EQ(ok("clear_history"), "null");
  EXPECT_EQ(file("history.json"), "[]");
  EXPECT_EQ(events(), (decltype(events()){{"history-changed", "[]"}}));
  EXPECT_EQ(ok("get_history"), "[]");
}

// A copy taken before a newer one was sent (a run's entry, say, whose copy was on its way
// to the main thread while a page deleted an entry) is dropped, from whichever thread it
// comes: the page never goes back to the older list.
TEST_F(HistoryCommands, AnOlderCopyOfTheHistoryIsNeverSentAfterANewerOne) {
  *state().history.lock() = {entry(kA, "1"), entry(kB, "2")};
  // Taken before the delete, so its number comes before the one the delete announces.
  const app_state::HistoryCopy older = app_state::numbered_history(state());
  ok("delete_history_entry", {{"id", kA}});
  const std::string newer = state::serialize_history({entry(kB, "2")});
  EXPECT_EQ(events(), (decltype(events()){{"history-changed", newer}}));

  announce_history(app(), older);
  std::thread([&] { announce_history(app(), older); }).join();
  // Lets anything the other thread handed to the main thread run before checking that neither
  // stale copy was emitted.
  backend().run_main_tasks();
  EXPECT_TRUE(events().empty());

  // A copy taken now is numbered after the delete, so it goes out.
  announce_history(app(), app_state::numbered_history(state()));
  EXPECT_EQ(events(), (decltype(events()){{"history-changed", newer}}));
}

// A long history takes a while to write: the main thread goes on meanwhile, and the page
// has its answer once the change is on disk.
TEST_F(HistoryCommands, AnEditWaitsForTheWriterOffTheMainThread) {
  *state().history.lock() = {entry(kA, "1")};
  // Holding the writer lock stands for a write in progress; the reply cannot be answered until it
  // is released.
  std::unique_lock writer(state().history_writer);           // a write still under way
  Reply reply = call("delete_history_entry", {{"id", kA}});  // the main thread is not held
  EXPECT_FALSE(reply->answered);
  EXPECT_EQ(ok("get_history"), state::serialize_history({entry(kA, "1")})) << "pages still served";
  writer.unlock();
  settle(reply);
  EXPECT_TRUE(reply->answered && reply->ok);
  EXPECT_EQ(file("history.json"), "[]");
}

// Sets an environment variable for the life of the guard.
struct EnvVar {
  // Overwrites any current value; the destructor removes the variable.
  EnvVar(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name); }
  const char* name;
};

TEST_F(KeyCommands, AGoogleKeyIsStoredAsGeminiOwnerOnlyAndTheEnvironmentWins) {
  EXPECT_EQ(ok("has_api_key", {{"provider", "google"}}), "false");
  // Spaces in the key are kept, and the google provider is written under "gemini".
  EXPECT_EQ(ok("save_api_key", {{"provider", "google"}, {"key", " k "}}), "null");
  const fs::path credentials = data_dir() / "credentials.json";
  EXPECT_EQ(read_file(credentials), "{\n  \"gemini\": \" k \"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ok("get_api_key", {{"provider", "google"}}), "\" k \"");
  EXPECT_TRUE(state().providers.copy().gemini.has_value()) << "the provider set was rebuilt";
  {
    // With GOOGLE_API_KEY set, get_api_key answers it, and has_api_key stays true even after the
    // stored key is cleared.
    const EnvVar env("GOOGLE_API_KEY", "from-env");
    EXPECT_EQ(ok("get_api_key", {{"provider", "google"}}), "\"from-env\"");
    ok("clear_api_key", {{"provider", "google"}});
    EXPECT_EQ(read_file(credentials), "{}");
    EXPECT_EQ(ok("has_api_key", {{"provider", "google"}}), "true");
  }
  EXPECT_EQ(ok("has_api_key", {{"provider", "google"}}), "false");
  EXPECT_EQ(ok("get_api_key", {{"provider", "google"}}), "null");
}

TEST_F(KeyCommands, OllamaNeverHasAKeyAndAnEmptyKeyIsNone) {
  fs::create_directories(data_dir());
  // Written unformatted, so an unchanged byte string after saving for ollama shows the file was
  // not rewritten.
  std::ofstream(data_dir() / "credentials.json") << R"({"ollama":"x"})";
  EXPECT_EQ(ok("has_api_key", {{"provider", "ollama"}}), "false");
  EXPECT_EQ(ok("get_api_key", {{"provider", "ollama"}}), "null");
  EXPECT_EQ(ok("save_api_key", {{"provider", "ollama"}, {"key", "y"}}), "null");
  EXPECT_EQ(read_file(data_dir() / "credentials.json"), R"({"ollama":"x"})");

  // An empty key is still stored, with the file rewritten pretty-printed, but has_api_key treats
  // it as none.
  ok("save_api_key", {{"provider", "openai"}, {"key", ""}});
  EXPECT_EQ(read_file(data_dir() / "credentials.json"),
            "{\n  \"ollama\": \"x\",\n  \"openai\": \"\"\n}");
  EXPECT_EQ(ok("has_api_key", {{"provider", "openai"}}), "false");
}

TEST_F(KeyCommands, AFailedWriteAnswersItsStepAndReasonAndKeepsTheProviderSet) {
  fs::remove_all(data_dir());
  // A plain file at the data folder's path makes creating it fail with "Not a directory"; the
  // answer names that step and the path.
  std::ofstream(data_dir()) << "a file where the folder should be";
  const auto client = state().providers.copy().ollama.client;
  EXPECT_EQ(failure("save_api_key", {{"provider", "anthropic"}, {"key", "k"}}),
            "Could not save the API key: creating " + data_dir().string() + " (Not a directory)");
  // Same client as before: the provider set is not rebuilt when the write fails.
  EXPECT_EQ(state().providers.copy().ollama.client, client);
}

TEST_F(KeyCommands, ClearingAKeyThatIsNotStoredWritesNothing) {
  EXPECT_EQ(ok("clear_api_key", {{"provider", "anthropic"}}), "null");
  EXPECT_FALSE(fs::exists(data_dir() / "credentials.json"));
  // Unknown providers are refused at argument parsing; 52 is the length of the fixed prefix
  // compared.
  EXPECT_EQ(failure("clear_api_key", {{"provider", "mistral"}}).substr(0, 52),
            "invalid args `provider` for command `clear_api_key`:");
}

class ProviderTest : public Commands {
 protected:
  // Empty so nothing starts before the test calls start with the loopback server's address.
  void SetUp() override {}

  tarnix::testing::LoopbackServer server_;
};

TEST_F(ProviderTest, AnswersTheReplyOrTheFailureText) {
  start({server_.base_url(), server_.base_url(), server_.base_url()});
  auto test = [&](const char* provider) {
    return settle(call("test_provider", {{"provider", provider}, {"model", "gpt-x"}}));
  };
  // Without a key no request is sent.
  EXPECT_EQ(test("openai")->error, "No API key configured");
  EXPECT_TRUE(server_.requests().empty());

  ok("save_api_key", {{"provider", "openai"}, {"key", "sk-test"}});
  server_.reply(200, R"({"choices":[{"message":{"content":" OK\n"}}]})");
  // The reply " OK\n" comes back trimmed, as the JSON string "OK".
  EXPECT_EQ(test("openai")->text, "\"OK\"");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body,
            R"({"messages":[{"content":"Reply with exactly: OK","role":"system"},)"
            R"({"content":"test","role":"user"}],"model":"gpt-x"})");

  server_.reply(401, "bad key");
  EXPECT_EQ(test("openai")->error, "OpenAI 401: bad key");
  server_.reply(200, R"({"choices":[]})");
  EXPECT_EQ(test("openai")->error, "Invalid response from provider");

  // Points Ollama at an address from closed_api_bases, and the request fails to send.
  ok("update_settings",
     {{"settings", {{"ollamaBaseURL", tarnix::testing::closed_api_bases().openai}}}});
  EXPECT_EQ(test("ollama")->error, "error sending request");
  // test_provider adds no history; the only event is the settings change.
  EXPECT_TRUE(events().size() == 1) << "no history, only the settings announcement";
  EXPECT_TRUE(state().history.copy().empty());
}

}  // namespace
}  // namespace tarnix::commands::testing

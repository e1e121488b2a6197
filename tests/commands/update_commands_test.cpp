// The update commands against an update host on loopback, installing over a folder of the
// test's own.

#include <fstream>
#include <thread>

#include "commands/handlers.h"
#include "commands_fixture.h"
#include "update/pending_update.h"
#include "update/release_kit.h"
#include "update/updater.h"

namespace tarnix::commands::testing {
namespace {

namespace kit = update::testing;

// Each test gets its own install folder holding a shell script that prints 0.2.0, a loopback
// release server, and an app whose updater points at that server and checks signatures with the
// suite's public key.
class UpdateCommands : public Commands {
 protected:
  // One key pair is made for the whole suite and kept in static pointers until TearDownTestSuite.
  static void SetUpTestSuite() {
    keys_ = new kit::TempDir;
    ours_ = new kit::KeyPair(kit::make_key_pair(keys_->path, "ours"));
  }
  static void TearDownTestSuite() {
    // The key pair goes before the folder it was made in.
    delete ours_;
    delete keys_;
  }

  void SetUp() override {
    fs::create_directories(app_);
    std::ofstream(app_ / "tarnix") << "#!/bin/sh\necho 0.2.0\n";
    // Mode 0755 makes the script runnable, so the install test can run what ends up in its place.
    fs::permissions(app_ / "tarnix", fs::perms(0755));
    // Taken before the app starts, so a failed install can be shown to leave the folder byte for
    // byte as it was.
    before_ = kit::snapshot(app_);

    shell::AppContext context = shell::headless_context();
    // The updater's only endpoint is this server's manifest, and its pubkey is the suite's,
    // matching the signatures offer() makes.
    context.config.plugins["updater"]["endpoints"] =
        nlohmann::ordered_json::array({server_.url("/latest.json")});
    context.config.plugins["updater"]["pubkey"] = ours_->public_key;
    start(tarnix::testing::closed_api_bases(), std::move(context), [this](const shell::App& a) {
      // The app is told its installation is this folder, with program tarnix at version 0.2.0.
      a.manage(update::Installation{app_, "tarnix", *update::parse_version("0.2.0")});
    });
    // The settings page listens for update-progress with scope any, so the install test can see
    // progress reach it.
    backend().page_invoke("settings", "shell:event.listen",
                          {{"event", "update-progress"}, {"scope", "any"}});
    backend().run_main_tasks();
  }

  Reply settle(Reply reply) {
    // Pumps the runtime and the main tasks until the reply is answered or the app restarts, for at
    // most 2000 rounds.
    for (int i = 0; i < 2000 && !reply->answered && !backend().restarted(); ++i) {
      rt_->run_until_idle();
      backend().run_main_tasks();
      // The short sleep only happens while the reply is still waiting, giving the server thread
      // time to answer.
      if (!reply->answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reply;
  }

  // Serves a release of `archive` as version 0.3.0; `body` in place of the archive's bytes.
  void offer(const kit::Bytes& archive, std::optional<std::string> notes = std::nullopt,
             std::optional<std::string> date = std::nullopt, int status = 200) {
    // The manifest offers v0.3.0 for this platform, with the archive's URL and a signature over
    // its bytes made with the suite's key.
    nlohmann::json m{
        {"version", "v0.3.0"},
        {"platforms",
         {{std::string(*update::this_platform()),
           {{"url", server_.url("/tarnix.tar.gz")}, {"signature", kit::sign(*ours_, archive)}}}}}};
    if (notes) m["notes"] = *notes;
    if (date) m["pub_date"] = *date;
    server_.serve("/latest.json", {200, m.dump(), "application/json"});
    // A status other than 200 lets a test make the download fail while the check still succeeds.
    server_.serve("/tarnix.tar.gz",
                  {status, std::string(archive.begin(), archive.end()), "application/gzip"});
  }

  // The release a successful check left for install_update to use, empty when there is none.
  std::optional<update::Release> pending() { return app().state<update::PendingUpdate>().get(); }

  static inline kit::TempDir* keys_ = nullptr;
  static inline kit::KeyPair* ours_ = nullptr;
  kit::TempDir prefix_;
  fs::path app_ = prefix_.path / "tarnix";
  std::map<std::string, std::string> before_;
  kit::ReleaseServer server_;
};

TEST_F(UpdateCommands, InstallWithNothingPendingAsksForACheck) {
  EXPECT_EQ(settle(call("install_update"))->error,
            "no pending update \u2014 check for updates first");
  EXPECT_TRUE(events().empty());
  // Without a pending release the install never reaches the server.
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(UpdateCommands, ACheckAnswersTheOfferAndKeepsItOrDropsIt) {
  const kit::Bytes archive = kit::targz({kit::program("0.3.0")});
  offer(archive, "Faster", "2025-03-02T12:00:00Z");
  EXPECT_EQ(settle(call("check_for_update"))->text,
            R"({"version":"0.3.0","notes":"Faster","pubDate":"2025-03-02 12:00:00.0 +00:00:00"})");
  ASSERT_TRUE(pending());

  // A failed check leaves what was found.
  server_.serve("/latest.json", {200, "{", "application/json"});
  EXPECT_EQ(settle(call("check_for_update"))->error,
            "Could not fetch a valid release JSON from the remote");
  // The unreadable manifest fails the check, but the release found earlier stays pending.
  ASSERT_TRUE(pending());

  offer(archive);
  // Without notes or a date, both are answered as null.
  EXPECT_EQ(settle(call("check_for_update"))->text,
            R"({"version":"0.3.0","notes":null,"pubDate":null})");

  // No newer version: null, and the earlier offer is dropped.
  server_.serve("/latest.json",
                {200, R"({"version":"0.2.0","url":"u","signature":"s"})", "application/json"});
  // A manifest at the installed version answers null and drops the pending release, so install
  // then refuses.
  EXPECT_EQ(settle(call("check_for_update"))->text, "null");
  EXPECT_FALSE(pending());
  EXPECT_EQ(settle(call("install_update"))->error,
            "no pending update \u2014 check for updates first");
}

TEST_F(UpdateCommands, InstallDownloadsWithProgressToSettingsAndRestarts) {
  const kit::Bytes archive =
      kit::targz({kit::program("0.3.0"), kit::file("data", kit::noise(200'000))});
  offer(archive);
  settle(call("check_for_update"));
  events();
  // The runtime off the main thread, as in the program: what the install sends the page and
  // its restart then reach the main thread in the order they were sent.
  Reply reply = call("install_update");
  // The thread is joined before the main tasks run, so every progress event and the restart are
  // queued in the order they were sent.
  std::thread runtime_thread([this] { rt_->run_until_idle(); });
  runtime_thread.join();
  backend().run_main_tasks();
  EXPECT_TRUE(backend().restarted());
  // The app restarts without answering the install, and the pending release is cleared.
  EXPECT_FALSE(reply->answered);
  EXPECT_FALSE(pending());
  // Running the program at the install path now prints the new version.
  EXPECT_EQ(kit::run_and_read("'" + (app_ / "tarnix").string() + "'"), "0.3.0\n")
      << "the program started again is the new one";

  std::uint64_t last = 0;
  std::size_t progress = 0;
  // Every progress event goes to settings, and downloaded rises strictly, each payload matching
  // update_progress_payload with the archive's size as the total.
  for (const auto& e : backend().delivered_events()) {
    if (e.event != "update-progress") continue;
    ++progress;
    EXPECT_EQ(e.label, "settings");
    const auto payload = nlohmann::json::parse(e.payload_text);
    EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), last);
    last = payload["downloaded"];
    EXPECT_EQ(e.payload_text, update_progress_payload(last, archive.size()));
  }
  EXPECT_GT(progress, 1u);
  // The last count equals the archive's full size.
  EXPECT_EQ(last, archive.size());
}

TEST_F(UpdateCommands, AFailedInstallIsNotPutBack) {
  const kit::Bytes archive = kit::targz({kit::program("0.3.0")});
  // The manifest is served fine but the archive answers 403, so the check succeeds and the
  // download fails.
  offer(archive, std::nullopt, std::nullopt, 403);
  settle(call("check_for_update"));
  EXPECT_EQ(settle(call("install_update"))->error, "Download request failed with status: 403");
  // The failed install has cleared the pending release rather than putting it back.
  EXPECT_EQ(settle(call("install_update"))->error,
            "no pending update \u2014 check for updates first");
  EXPECT_FALSE(backend().restarted());
  // No restart happened and the install folder is unchanged.
  EXPECT_EQ(kit::snapshot(app_), before_);
}

TEST(UpdateProgressPayload, WritesTheCountAndTheTotalOrNull) {
  EXPECT_EQ(update_progress_payload(10, 20), R"({"downloaded":10,"total":20})");
  // The largest 64-bit count is written in full, and an unknown total is written as null.
  EXPECT_EQ(update_progress_payload(18446744073709551615ull, std::nullopt),
            R"({"downloaded":18446744073709551615,"total":null})");
}

}  // namespace
}  // namespace tarnix::commands::testing

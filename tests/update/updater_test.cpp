/*
 * Drives the Updater end to end against a local ReleaseServer. Each test gets a fresh folder
 * holding a 0.2.0 script, a snapshot of that folder, a server and a virtual runtime, while one key
 * pair serves the whole suite. The helpers serve a manifest, run check through run_task, then run
 * download_and_install and record every progress report. Tests compare the outcome text, the
 * installed script's output, the folder snapshot and the requests the server saw. Every failing
 * case must leave the folder exactly as before_.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ai/testing/run_task.h"
#include "ai/testing/stalled_server.h"
#include "update/release_kit.h"

namespace tarnix::update::testing {
namespace {

using tarnix::testing::run_task;

// Version 0.2.0 installed in a folder of its own, an update host on loopback, and a key pair
// whose public half the updater is configured with.
class Updating : public ::testing::Test {
 protected:
  // One pair for every test; both objects are freed in TearDownTestSuite, keys before the folder
  // holding their files.
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    ours_ = new KeyPair(make_key_pair(keys_->path, "ours"));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete keys_;
  }

  // Members are already built, so app_ points inside prefix_. before_ is taken after the script is
  // made executable, so its mode is part of the baseline.
  Updating() {
    fs::create_directories(app_);
    // The temporary stream closes at the end of the statement, before the permissions change.
    std::ofstream(app_ / "tarnix") << "#!/bin/sh\necho 0.2.0\n";
    fs::permissions(app_ / "tarnix", fs::perms(0755));
    before_ = snapshot(app_);
  }

  Updater updater() {
    // Each call makes a new Updater that reads limits_, so a test that changes limits_ first gets
    // the new bounds. The installed version is 0.2.0.
    shell::UpdaterSettings settings{{server_.url("/latest.json")}, ours_->public_key, "passive"};
    auto made = Updater::create(settings, {app_, "tarnix", *parse_version("0.2.0")}, limits_);
    EXPECT_TRUE(made);
    return std::move(*made);
  }

  // Re-serving on each call means the latest manifest replaces the one before.
  Result<std::optional<Release>, std::string> check(const std::string& manifest) {
    server_.serve("/latest.json", {200, manifest, "application/json"});
    return run_task(*rt_, updater().check(*rt_));
  }

  // The only platforms entry is this platform's, and it points at the archive path on this server.
  std::string manifest(const std::string& version, const std::string& signature) {
    return R"({"version":")" + version + R"(","platforms":{")" + std::string(*this_platform()) +
           R"(":{"url":")" + server_.url("/tarnix.tar.gz") + R"(","signature":")" + signature +
           R"("}}})";
  }

  struct Piece {
    std::uint64_t length;
    std::optional<std::uint64_t> total;
  };
  // Offers `archive` signed by `signature`, and installs it.
  std::string install(const Bytes& archive, const std::string& signature,
                      ReleaseServer::Answer answer = {}) {
    // The body is always replaced by the archive, so callers set only status, type and pacing.
    answer.body.assign(archive.begin(), archive.end());
    server_.serve("/tarnix.tar.gz", answer);
    auto offered = check(manifest("0.3.0", signature));
    EXPECT_TRUE(offered && *offered);
    // Returns a text no case expects, so the caller's comparison fails visibly.
    if (!offered || !*offered) return "not offered";
    // Cleared so that only this download's reports are kept.
    pieces_.clear();
    auto done = run_task(
        *rt_, updater().download_and_install(*rt_, **offered, [this](std::uint64_t n, auto total) {
          pieces_.push_back({n, total});
        }));
    return done ? "ok" : done.error();
  }

  // The output keeps the script's newline, e.g. "0.3.0\n".
  std::string version() { return run_and_read("'" + (app_ / "tarnix").string() + "'"); }

  static inline TempDir* keys_ = nullptr;
  static inline KeyPair* ours_ = nullptr;
  // prefix_ must stay declared before app_, which is initialized from its path.
  Limits limits_;
  TempDir prefix_;
  fs::path app_ = prefix_.path / "tarnix";
  std::map<std::string, std::string> before_;
  ReleaseServer server_;
  // Declared after server_, so it is destroyed before the server.
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::vector<Piece> pieces_;
};

TEST_F(Updating, OffersOnlyANewerVersion) {
  // Equal versions, with or without a v, lower ones and a prerelease of 0.2.0 all count as not
  // newer; check succeeds and offers nothing.
  for (const char* same_or_lower : {"0.2.0", "v0.2.0", "0.1.9", "0.2.0-rc.1"}) {
    auto checked = check(manifest(same_or_lower, "s"));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(*checked) << same_or_lower;
  }
  for (const char* newer : {"0.2.1", "v0.3.0", "1.0.0-beta"}) {
    auto checked = check(manifest(newer, "s"));
    ASSERT_TRUE(checked && *checked) << newer;
    EXPECT_EQ((*checked)->version, *parse_version(newer));
  }
  // The manifest is requested first, with Accept application/json.
  EXPECT_EQ(server_.seen().front(), "/latest.json application/json");
}

TEST_F(Updating, AFailedCheckSaysWhy) {
  // A 500 answer yields the same text as malformed JSON or a bad field.
  server_.serve("/latest.json", {500, "{}", "application/json"});
  EXPECT_EQ(run_task(*rt_, updater().check(*rt_)).error(),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(check("{").error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(check(R"({"version":"0.3.0","pub_date":"soon","url":"u","signature":"s"})").error(),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(
      check(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")
          .error(),
      "the platform `" + std::string(*this_platform()) +
          "` was not found in the response `platforms` object");
  // An empty endpoint list is refused at create, before any request.
  auto none = Updater::create({{}, ours_->public_key, ""}, {app_, "tarnix", {}});
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
}

TEST_F(Updating, InstallsASignedReleaseAndReportsEveryPiece) {
  // 300,000 incompressible bytes make the download arrive in several pieces, each reported with
  // its length and the total from the content length.
  const Bytes archive = targz({program("0.3.0"), file("data", noise(300'000))});
  ASSERT_EQ(install(archive, sign(*ours_, archive)), "ok");
  EXPECT_EQ(version(), "0.3.0\n");
  EXPECT_EQ(server_.seen().back(), "/tarnix.tar.gz application/octet-stream");
  std::uint64_t sum = 0;
  for (const Piece& p : pieces_) {
    sum += p.length;
    EXPECT_EQ(p.total, archive.size());
  }
  // The lengths must add up to the archive size, so no piece is missed or counted twice.
  EXPECT_EQ(sum, archive.size());
}

TEST_F(Updating, ADownloadWithoutALengthReportsNoTotal) {
  const Bytes archive = targz({program("0.3.0"), file("data", noise(50'000))});
  // The chunked answer has no content length, so every report has an empty total; the 50,000 noise
  // bytes give several chunks.
  ASSERT_EQ(install(archive, sign(*ours_, archive), {200, "", "application/gzip", true}), "ok");
  ASSERT_GT(pieces_.size(), 1u);
  std::uint64_t sum = 0;
  for (const Piece& p : pieces_) {
    sum += p.length;
    EXPECT_FALSE(p.total);
  }
  EXPECT_EQ(sum, archive.size());
}

TEST_F(Updating, ADownloadAnsweredOutside2xxInstallsNothing) {
  const Bytes archive = targz({program("0.3.0")});
  for (int status : {404, 500, 204}) {
    const std::string answer = install(archive, sign(*ours_, archive), {status, "", "text/plain"});
    // 204 must fail, but its text is not fixed.
    if (status == 204) {
      // An empty success is no archive.
      EXPECT_NE(answer, "ok");
    } else {
      EXPECT_EQ(answer, "Download request failed with status: " + std::to_string(status));
      // A refused status reports no piece at all.
      EXPECT_TRUE(pieces_.empty());
    }
    EXPECT_EQ(snapshot(app_), before_) << status;
  }
}

TEST_F(Updating, NothingIsInstalledWithoutAValidSignature) {
  const Bytes archive = targz({program("0.3.0")});
  Bytes changed = archive;
  // One bit of the last byte is flipped; the length stays the same.
  changed.back() ^= 0x40;
  TempDir other_dir;
  const KeyPair theirs = make_key_pair(other_dir.path, "theirs");
  std::string odd_algorithm = unbase64(sign(*ours_, archive));
  // Rewrites the first four base64 characters of the signature line, which decode to three bytes:
  // the two algorithm bytes become EZ and the third becomes zero.
  odd_algorithm.replace(odd_algorithm.find('\n') + 1, 4, base64("EZ").substr(0, 3) + "A");
  struct Case {
    const char* name;
    Bytes served;
    std::string signature;
    std::string text;
  } cases[] = {
      {"one byte changed", changed, sign(*ours_, archive), "The signature verification failed"},
      {"another key", archive, sign(theirs, archive),
       "The signature was created with a different key than the one provided"},
      {"not minisign", archive, base64("not a signature"), "Invalid encoding in minisign data"},
      {"unsupported algorithm", archive, base64(odd_algorithm),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install(c.served, c.signature), c.text) << c.name;
    EXPECT_EQ(snapshot(app_), before_) << c.name;
    // The prefix must still hold only the application folder, so a refused download leaves no file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix_.path), fs::directory_iterator()), 1)
        << c.name;
  }
  // The same archive with a valid signature installs, so each failure above came from its
  // signature.
  EXPECT_EQ(install(archive, sign(*ours_, archive)), "ok") << "the same release, signed, installs";
}

// The manifest is not signed: only the signature's trusted comment vouches for the version
// and platform a download is. An old release announced as a new one would install, restart
// into the old version and be offered again at once.
TEST_F(Updating, TheSignatureMustVouchForTheAnnouncedVersionAndPlatform) {
  // Archive of 0.2.0, announced by install's manifest as 0.3.0.
  const Bytes old_release = targz({program("0.2.0")});
  const std::string other_platform =
      *this_platform() == "linux-x86_64" ? "linux-aarch64" : "linux-x86_64";
  struct Case {
    const char* name;
    std::string comment;
  } cases[] = {
      {"an older version", comment_for("0.2.0")},
      {"another platform", "tarnix 0.3.0 " + other_platform},
      {"no version at all", "tarnix release"},
      {"the version with more after it", comment_for("0.3.0") + " extra"},
  };
  for (const Case& c : cases) {
    // Only an exact match of the trusted comment passes, so "tarnix 0.3.0 <platform> extra" is
    // refused too. The error quotes both the signed and the expected comment.
    EXPECT_EQ(install(old_release, sign(*ours_, old_release, false, c.comment)),
              "The signature does not vouch for this release: it is for \"" + c.comment +
                  "\", not \"" + comment_for("0.3.0") + "\"")
        << c.name;
    EXPECT_EQ(snapshot(app_), before_) << c.name;
  }
}

TEST_F(Updating, NeverInstallsAVersionThatIsNotNewer) {
  const Bytes archive = targz({program("0.2.0")});
  server_.serve("/tarnix.tar.gz", {200, std::string(archive.begin(), archive.end())});
  for (const char* version : {"0.2.0", "0.1.0"}) {
    // Fields are version, empty notes and pub_date, url and signature. The comment matches the
    // version, so only the not-newer rule can refuse.
    Release release{*parse_version(version),
                    {},
                    {},
                    server_.url("/tarnix.tar.gz"),
                    sign(*ours_, archive, false, comment_for(version))};
    auto done = run_task(*rt_, updater().download_and_install(*rt_, release, nullptr));
    ASSERT_FALSE(done) << version;
    EXPECT_EQ(done.error(), std::string("Tarnix 0.2.0 runs already; ") + version + " is not newer");
  }
  EXPECT_EQ(snapshot(app_), before_);
  // The refusal comes before any request, so nothing is downloaded.
  EXPECT_EQ(server_.seen().size(), 0u) << "nothing was downloaded";
}

TEST_F(Updating, AProcessorNoReleaseIsMadeForIsOfferedNothing) {
  server_.serve("/latest.json", {200, manifest("0.3.0", "s"), "application/json"});
  // The fourth field is nullopt; check must then succeed with no release rather than fail.
  auto on_unknown = Updater::create({{server_.url("/latest.json")}, ours_->public_key, ""},
                                    {app_, "tarnix", *parse_version("0.2.0"), std::nullopt});
  auto checked = run_task(*rt_, on_unknown->check(*rt_));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(*checked);
}

// A host that stalls: it accepts and sends nothing, or drips. Each ends within its bound
// (shortened here from half a minute) with the failure text, and the next check works.
TEST_F(Updating, AStalledHostFailsWithinItsBound) {
  using namespace std::chrono_literals;
  // Set before any Updater is made, since updater() and create take limits_ at creation.
  limits_ = {1500ms, 1s, 1024};
  const auto bounded = [](auto started) {
    // 20 seconds is far above the shortened limits, yet far below the unshortened ones.
    return std::chrono::steady_clock::now() - started < 20s;
  };
  {
    tarnix::testing::StalledServer silent;
    auto at_silent = Updater::create({{silent.base_url() + "/latest.json"}, ours_->public_key, ""},
                                     {app_, "tarnix", *parse_version("0.2.0")}, limits_);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(*rt_, at_silent->check(*rt_)).error(), kInvalidManifest) << "silent";
    EXPECT_TRUE(bounded(started));
  }
  {
    // Faster than the download's least speed, but never done: the manifest has a deadline.
    ReleaseServer::Answer drip{200, manifest("0.3.0", "s"), "application/json"};
    // With drip_after 0, every byte of the manifest arrives 200 ms apart, so the whole reply would
    // take far longer than the manifest's deadline.
    drip.drip_every = 200ms;
    server_.serve("/latest.json", drip);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_task(*rt_, updater().check(*rt_)).error(), kInvalidManifest) << "dripping";
    EXPECT_TRUE(bounded(started));
  }
  const Bytes archive = targz({program("0.3.0"), file("data", noise(20'000))});
  ReleaseServer::Answer stalling{200, "", "application/gzip"};
  stalling.drip_every = 400ms;
  stalling.drip_after = 500;  // moves, then stalls
  const auto started = std::chrono::steady_clock::now();
  // The stalled download fails with this text and must leave the folder unchanged.
  EXPECT_EQ(install(archive, sign(*ours_, archive), stalling), "operation timed out") << "archive";
  EXPECT_TRUE(bounded(started));
  EXPECT_EQ(snapshot(app_), before_);
  // install serves the archive again without stalling, replacing the stalling answer.
  EXPECT_EQ(install(archive, sign(*ours_, archive)), "ok") << "a new check and install work";
}

// A program run from a build folder must not have that folder swapped for a release.
TEST_F(Updating, OnlyAnApplicationFolderOfItsOwnIsReplaced) {
  const Bytes archive = targz({program("0.3.0")});
  // The build folder holds the same 0.2.0 script as app_ but lies outside it.
  const fs::path build = prefix_.path / "build";
  fs::create_directories(build);
  std::ofstream(build / "tarnix") << "#!/bin/sh\necho 0.2.0\n";
  fs::permissions(build / "tarnix", fs::perms(0755));
  const auto build_before = snapshot(build);
  server_.serve("/latest.json",
                {200, manifest("0.3.0", sign(*ours_, archive)), "application/json"});
  server_.serve("/tarnix.tar.gz", {200, std::string(archive.begin(), archive.end())});
  auto in_build = Updater::create({{server_.url("/latest.json")}, ours_->public_key, ""},
                                  {build, "tarnix", *parse_version("0.2.0")});
  // check still offers the release; only the install step refuses the folder.
  auto offered = run_task(*rt_, in_build->check(*rt_));
  ASSERT_TRUE(offered && *offered);
  auto done = run_task(*rt_, in_build->download_and_install(*rt_, **offered, nullptr));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Tarnix runs from " + build.string() +
                              ", which is not an application folder of its own; install it "
                              "with tools/install.sh to update it");
  // The refusal leaves the build folder byte for byte as it was.
  EXPECT_EQ(snapshot(build), build_before);
}

}  // namespace
}  // namespace tarnix::update::testing

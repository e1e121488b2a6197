#pragma once

// The self-updater: finds an offered release at the configured endpoint, downloads it with
// progress, checks its minisign signature and installs it over this program's application
// folder. Endpoint and public key come only from the application's configuration.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/runtime.h"
#include "shell/services.h"
#include "update/manifest.h"
#include "update/version.h"

namespace tarnix::http {
class Client;
}

namespace tarnix::update {

// Far above any real release of this program; a larger download fails.
inline constexpr std::uint64_t kMaxDownloadBytes = 256ull << 20;

// Where the program is installed and which version runs. Only a folder named as its program
// (<prefix>/lib/tarnix/tarnix) is an application folder that an update may replace.
struct Installation {
  std::filesystem::path folder;  // the application folder
  std::string executable = "tarnix";
  Version running;
  std::optional<std::string_view> platform = this_platform();  // none: no release is for it
};

// How long a stalled update host is waited for. A test gives shorter ones.
struct Limits {
  std::chrono::milliseconds manifest{30'000};          // the whole manifest request
  std::chrono::seconds download_stall{30};             // a download slower than this long...
  std::uint32_t download_min_bytes_per_second = 1024;  // ...than this fails
};

// This process's own installation: the folder of /proc/self/exe.
Installation this_installation(const Version& running);

// Removes what an install killed on its way left beside the installation's application
// folder; nothing for a program run from elsewhere.
void remove_install_leftovers(const Installation& installation);

using Outcome = Result<shell::Done, std::string>;
// One received piece: its length and the size the reply announced, if it did.
using OnPiece = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." when there is no endpoint.
  static Result<Updater, std::string> create(const shell::UpdaterSettings& settings,
                                             Installation installation, Limits limits = {});

  // The release offered to this installation: newer than the running version, with a
  // download for this platform; none when the newest is not newer, or when no release is
  // made for this processor.
  runtime::Task<Result<std::optional<Release>, std::string>> check(runtime::Runtime& rt) const;

  // Downloads, verifies and installs `release`; `on_piece` runs on the HTTP client's thread
  // for every piece received. Nothing is installed unless the signature holds and its
  // trusted comment names the release's version and this platform, nor a version that is
  // not newer than the running one.
  runtime::Task<Outcome> download_and_install(runtime::Runtime& rt, Release release,
                                              OnPiece on_piece) const;

  const Installation& installation() const { return installation_; }

 private:
  Updater(shell::UpdaterSettings settings, Installation installation, Limits limits);

  shell::UpdaterSettings settings_;
  Installation installation_;
  Limits limits_;
  std::shared_ptr<http::Client> client_;
};

}  // namespace tarnix::update

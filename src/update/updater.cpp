#include "update/updater.h"

#include <vector>

#include "http/client.h"
#include "update/install.h"
#include "update/minisign.h"

namespace tarnix::update {
namespace {

namespace http = http;

runtime::Task<http::Answer> send(runtime::Runtime& rt, std::shared_ptr<http::Client> client,
                                 http::Request request) {
  // Named, not a temporary inside the co_await: GCC 12 may destroy such temporaries twice.
  auto start = [client = std::move(client),
                request = std::move(request)](runtime::Runtime::Done<http::Answer> done) mutable {
    return runtime::Runtime::Cancel(client->start(std::move(request), std::move(done)));
  };
  co_return co_await rt.run_external<http::Answer>(std::move(start));
}

http::Request download_request(std::string url, const Limits& limits,
                               std::shared_ptr<std::vector<std::uint8_t>> bytes, OnPiece on_piece) {
  http::Request request;
  request.url = std::move(url);
  request.get = true;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.stall_limit = limits.download_stall;
  request.min_bytes_per_second = limits.download_min_bytes_per_second;
  request.on_piece = [bytes = std::move(bytes), on_piece = std::move(on_piece)](
                         std::string_view piece, std::optional<std::uint64_t> total) {
    if (bytes->size() + piece.size() > kMaxDownloadBytes) return false;
    bytes->insert(bytes->end(), piece.begin(), piece.end());
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  return request;
}

// Verification comes first: nothing of a download that fails it is unpacked. The manifest
// is not signed, so the version and platform it names count only as far as the signature's
// trusted comment vouches for them: an old signed archive served as a new version is refused.
std::function<Result<Installed, std::string>()> verify_and_install_step(
    std::string public_key, std::string signature, std::string vouched, Installation target,
    std::shared_ptr<std::vector<std::uint8_t>> bytes) {
  return [public_key = std::move(public_key), signature = std::move(signature),
          vouched = std::move(vouched), target = std::move(target),
          bytes = std::move(bytes)]() -> Result<Installed, std::string> {
    auto verified = verify_minisign(public_key, signature, *bytes);
    if (!verified) return unexpected(verified.error());
    if (verified->trusted_comment != vouched)
      return unexpected("The signature does not vouch for this release: it is for \"" +
                        verified->trusted_comment + "\", not \"" + vouched + "\"");
    return install_archive(target.folder, target.executable, *bytes);
  };
}

// Only a folder named as its program (<prefix>/lib/tarnix/tarnix) is one of its own.
bool is_application_folder(const Installation& installation) {
  return installation.folder.filename() == installation.executable;
}

}  // namespace

Installation this_installation(const Version& running) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return {exe.parent_path(), exe.filename().string(), running};
}

void remove_install_leftovers(const Installation& installation) {
  if (is_application_folder(installation)) remove_leftovers(installation.folder);
}

Updater::Updater(shell::UpdaterSettings settings, Installation installation, Limits limits)
    : settings_(std::move(settings)),
      installation_(std::move(installation)),
      limits_(limits),
      client_(http::Client::create()) {}

Result<Updater, std::string> Updater::create(const shell::UpdaterSettings& settings,
                                             Installation installation, Limits limits) {
  if (settings.endpoints.empty())
    return unexpected(std::string("Updater does not have any endpoints set."));
  return Updater(settings, std::move(installation), limits);
}

runtime::Task<Result<std::optional<Release>, std::string>> Updater::check(
    runtime::Runtime& rt) const {
  if (!installation_.platform) co_return std::optional<Release>();
  std::optional<std::string> last_failure;
  for (const std::string& endpoint : settings_.endpoints) {
    http::Request request;
    request.url = endpoint;
    request.get = true;
    request.headers = {{"Accept", "application/json"}};
    request.time_limit = limits_.manifest;
    const http::Answer answer = co_await send(rt, client_, std::move(request));
    if (!answer || answer->status < 200 || answer->status > 299) continue;
    auto release = read_manifest(answer->body, *installation_.platform);
    if (!release) {
      // A manifest without this platform says so; another endpoint may still serve one.
      if (release.error() != kInvalidManifest) last_failure = release.error();
      continue;
    }
    if (release->version > installation_.running)
      co_return std::optional<Release>(std::move(*release));
    co_return std::optional<Release>();
  }
  co_return unexpected(last_failure.value_or(kInvalidManifest));
}

runtime::Task<Outcome> Updater::download_and_install(runtime::Runtime& rt, Release release,
                                                     OnPiece on_piece) const {
  // A program run from elsewhere (a build folder) must not have that folder replaced.
  if (!is_application_folder(installation_)) {
    co_return unexpected("Tarnix runs from " + installation_.folder.string() +
                         ", which is not an application folder of its own; install it with "
                         "tools/install.sh to update it");
  }
  if (!installation_.platform)
    co_return unexpected(std::string("no release is made for this processor"));
  if (!(release.version > installation_.running)) {
    co_return unexpected("Tarnix " + installation_.running.text() + " runs already; " +
                         release.version.text() + " is not newer");
  }
  // Filled on the client's thread while the transfer runs, read here once it has ended.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  http::Request request = download_request(release.url, limits_, bytes, std::move(on_piece));
  const http::Answer answer = co_await send(rt, client_, std::move(request));
  if (!answer) co_return unexpected(std::string(http::describe(answer.error())));
  if (answer->status < 200 || answer->status > 299)
    co_return unexpected("Download request failed with status: " + std::to_string(answer->status));

  // Hashing the download, unpacking it and swapping folders: off the runtime's threads.
  auto step = verify_and_install_step(settings_.pubkey, release.signature,
                                      release_comment(release.version, *installation_.platform),
                                      installation_, bytes);
  auto installed = co_await rt.run_blocking(std::move(step));
  if (!installed) co_return unexpected(installed.error());
  co_return shell::Done{};
}

}  // namespace tarnix::update

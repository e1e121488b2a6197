// Checking for an update and installing it. The self-updater does the work; these keep the
// found update between the two commands and report the download's progress to the settings
// page.

#include <memory>

#include "base/check.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "state/json_text.h"
#include "update/pending_update.h"
#include "update/updater.h"

namespace tarnix::commands {
namespace {

constexpr const char* kNoPendingUpdate = "no pending update \u2014 check for updates first";
// The installation a test gives, or this process's own, running the configured version.
Result<update::Updater, std::string> make_updater(const shell::App& app) {
  if (const auto* given = app.try_state<update::Installation>())
    return update::Updater::create(app.updater(), *given);
  const auto running = update::parse_version(app.context().config.version);
  TARNIX_CHECK(running.has_value());
  return update::Updater::create(app.updater(), update::this_installation(*running));
}

std::string update_info_text(const update::Release& release) {
  state::OrderedJson info;
  info["version"] = release.version.text();
  info["notes"] = release.notes ? state::OrderedJson(*release.notes) : state::OrderedJson();
  info["pubDate"] = release.pub_date ? state::OrderedJson(update::date_text(*release.pub_date))
                                     : state::OrderedJson();
  return state::compact_text(info);
}

}  // namespace

std::string update_progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  state::OrderedJson progress;
  progress["downloaded"] = downloaded;
  progress["total"] = total ? state::OrderedJson(*total) : state::OrderedJson();
  return state::compact_text(progress);
}

runtime::Task<Answer> check_for_update(Call call) {
  auto updater = make_updater(call.app);
  if (!updater) co_return Answer::failure(updater.error());
  auto checked = co_await updater->check(call.app.runtime());
  if (!checked) co_return Answer::failure(checked.error());
  Answer answer = *checked ? Answer::json(update_info_text(**checked)) : Answer::null();
  call.app.state<update::PendingUpdate>().store(std::move(*checked));
  co_return answer;
}

runtime::Task<Answer> install_update(Call call) {
  // Taken out, not put back: after a failure the page must check again.
  std::optional<update::Release> pending = call.app.state<update::PendingUpdate>().take();
  if (!pending) co_return Answer::failure(kNoPendingUpdate);
  auto updater = make_updater(call.app);
  if (!updater) co_return Answer::failure(updater.error());
  // Pieces arrive one after another on the HTTP client's thread.
  auto received = std::make_shared<std::uint64_t>(0);
  update::OnPiece on_piece = [app = call.app, received](std::uint64_t length,
                                                        std::optional<std::uint64_t> total) {
    *received += length;
    (void)app.emit_json_to("settings", "update-progress",
                           update_progress_payload(*received, total));
  };
  auto installed =
      co_await updater->download_and_install(call.app.runtime(), std::move(*pending), on_piece);
  if (!installed) co_return Answer::failure(installed.error());
  call.app.restart();
  co_return Answer::nothing();
}

}  // namespace tarnix::commands

/*
 * Builds the tray menu, routes its clicks, decodes the embedded PNG frames and drives the tray
 * icon by workflow state. set_tray_state bumps the generation counter in TrayFrames. The animation
 * and back-to-idle tasks spawned on the runtime carry the generation they started with, and they
 * stop or skip drawing once it no longer matches. The icon functions do nothing until TrayFrames
 * is registered as app state, and create_main_tray requires it.
 */
#include "tray/tray.h"

#include <span>

#include "base/check.h"
#include "shell/png.h"
#include "tray/windows.h"

namespace tarnix::tray {

// Generated at build time from icons/tray/.
std::span<const shell::EmbeddedFile> tray_image_files();

namespace {

// Finds "tray/<name>.png" among the embedded files, decodes the first match and appends it to
// store, returning the new element. A name that is absent or fails to decode ends the process
// through fatal.
const shell::Image& decode(std::string_view name, std::vector<shell::Image>& store) {
  const std::string file = "tray/" + std::string(name) + ".png";
  for (const shell::EmbeddedFile& f : tray_image_files()) {
    if (f.name != file) continue;
    auto image = shell::decode_png(f.bytes);
    if (image) return store.emplace_back(std::move(*image));
    // A failed decode stops the search, so a later file with the same name is not tried.
    break;
  }
  fatal("tray glyph ../icons/" + file);
}

// decode returns only after appending, so front() exists. The single image is moved out of the
// throwaway store.
shell::Image decode_one(std::string_view name) {
  std::vector<shell::Image> store;
  decode(name, store);
  return std::move(store.front());
}

// Also false when TrayFrames is not registered, which ends any task.
bool is_current(const shell::App& app, std::uint64_t generation) {
  const TrayFrames* frames = app.try_state<TrayFrames>();
  return frames && frames->generation.load() == generation;
}

runtime::Task<void> tray_animation_task(shell::App app, std::uint64_t generation,
                                        std::vector<shell::Image> TrayFrames::*frames,
                                        runtime::Duration interval) {
  // The generation is checked before each frame, so a newer state ends the loop at its next wake
  // without drawing. Frames cycle by count modulo size: with 6 recording frames, count 7 shows
  // recording_1, and a loop takes 780 ms. start_tray_animation refuses an empty list, so the
  // divisor is nonzero.
  for (std::size_t count = 0;; ++count) {
    if (!is_current(app, generation)) co_return;
    const std::vector<shell::Image>& images = app.state<TrayFrames>().*frames;
    set_tray_icon(app, images[count % images.size()]);
    co_await app.runtime().sleep(interval);
  }
}

runtime::Task<void> tray_idle_task(shell::App app, std::uint64_t generation) {
  co_await app.runtime().sleep(kBackToIdleAfter);
  // Returns to Idle only if no newer state arrived during the wait. Idle itself bumps the
  // generation again.
  if (is_current(app, generation)) set_tray_state(app, TrayState::Idle);
}

}  // namespace

// Inactive prompts are skipped. The separator is added only after at least one active prompt, so
// the menu never starts with one. Item ids are "prompt:" plus the id, the prefix handle_menu_event
// matches.
Result<shell::Menu, std::string> build_tray_menu(const std::vector<state::Prompt>& prompts) {
  shell::Menu menu;
  for (const state::Prompt& p : prompts) {
    if (!p.is_active) continue;
    menu.items.push_back({shell::MenuItem::Kind::Item, "prompt:" + p.id.to_string(), p.name});
  }
  if (!menu.items.empty()) menu.items.push_back(shell::MenuItem::separator());
  menu.items.push_back({shell::MenuItem::Kind::Item, "settings", "Settings\u2026"});
  menu.items.push_back(shell::MenuItem::separator());
  menu.items.push_back({shell::MenuItem::Kind::Item, "quit", "Quit Tarnix", "CmdOrCtrl+Q"});
  return menu;
}

void handle_menu_event(const shell::App& app, const std::string& item_id,
                       const RunMenuPrompt& run_menu_prompt) {
  // Any id with the prompt prefix goes whole to the callback. An empty callback ignores it, and
  // unknown ids do nothing.
  if (item_id.starts_with("prompt:")) {
    if (run_menu_prompt) run_menu_prompt(app, item_id);
  } else if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "settings") {
    app.post_to_main([app] { open_settings_window(app); });
  }
}

std::shared_ptr<TrayFrames> load_tray_frames() {
  auto frames = std::make_shared<TrayFrames>();
  // Frames are appended in index order, which is the order the animation plays them.
  for (int i = 0; i < 6; ++i) decode("recording_" + std::to_string(i), frames->recording);
  for (int i = 0; i < 12; ++i) decode("processing_" + std::to_string(i), frames->processing);
  frames->idle = decode_one("idle");
  frames->success = decode_one("success");
  frames->error = decode_one("error");
  return frames;
}

Result<shell::Tray, std::string> create_main_tray(
    const shell::App& app, shell::Menu menu,
    std::function<void(const shell::App&, const std::string&)> on_menu_event) {
  shell::TraySettings settings;
  settings.id = kTrayId;
  const TrayFrames& frames = app.state<TrayFrames>();
  settings.icon = frames.idle;
  settings.icon_as_template = true;
  // All 20 later images (6 recording, 12 processing, success and error) are handed over up front,
  // in that order.
  settings.later_icons = frames.recording;
  settings.later_icons.insert(settings.later_icons.end(), frames.processing.begin(),
                              frames.processing.end());
  settings.later_icons.push_back(frames.success);
  settings.later_icons.push_back(frames.error);
  settings.tooltip = "Tarnix";
  settings.menu = std::move(menu);
  settings.menu_on_left_click = true;
  settings.on_menu_event = std::move(on_menu_event);
  return app.create_tray(std::move(settings));
}

std::optional<shell::Tray> main_tray(const shell::App& app) { return app.tray_by_id(kTrayId); }

void set_tray_icon(const shell::App& app, const shell::Image& image) {
  // Without a tray named "main", nothing is drawn. The true matches icon_as_template at creation.
  if (auto tray = main_tray(app)) tray->set_icon(image, true);
}

void set_tray_state(const shell::App& app, TrayState state) {
  TrayFrames* frames = app.try_state<TrayFrames>();
  if (!frames) return;
  // The counter is incremented first, so every earlier task now holds a stale value. Example:
  // generation 3 is animating recording, and Success makes it 4. At its next wake the animation
  // sees 3 ≠ 4 and ends, and the idle task carrying 4 fires after one second.
  const std::uint64_t g = ++frames->generation;
  switch (state) {
    case TrayState::Idle:
      set_tray_icon(app, frames->idle);
      break;
    case TrayState::Recording:
      start_tray_animation(app, g, &TrayFrames::recording, kRecordingFrameInterval);
      break;
    case TrayState::Processing:
      start_tray_animation(app, g, &TrayFrames::processing, kProcessingFrameInterval);
      break;
    case TrayState::Success:
      set_tray_icon(app, frames->success);
      schedule_tray_idle(app, g);
      break;
    case TrayState::Error:
      set_tray_icon(app, frames->error);
      schedule_tray_idle(app, g);
      break;
  }
}

void start_tray_animation(const shell::App& app, std::uint64_t generation,
                          std::vector<shell::Image> TrayFrames::*frames,
                          runtime::Duration interval) {
  const TrayFrames* registered = app.try_state<TrayFrames>();
  // Without registered frames or with an empty list, no task starts and the icon stays as it was.
  if (!registered || (registered->*frames).empty()) return;
  app.runtime().spawn(tray_animation_task(app, generation, frames, interval));
}

void schedule_tray_idle(const shell::App& app, std::uint64_t generation) {
  // Spawned without a check; the task itself checks the generation when it wakes.
  app.runtime().spawn(tray_idle_task(app, generation));
}

}  // namespace tarnix::tray

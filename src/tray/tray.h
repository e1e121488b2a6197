#pragma once

// The tray icon: its menu (active prompts, "Settings…", "Quit Tarnix"), the clicks on it,
// and the icon that tells the workflow's state, animated on the async runtime. Every state
// change starts a new generation; timers and animations of older generations end at their
// next wake without drawing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "state/records.h"

namespace tarnix::tray {

enum class TrayState { Idle = 0, Recording = 1, Processing = 2, Success = 3, Error = 4 };

// The decoded tray images, registered as managed state.
struct TrayFrames {
  std::vector<shell::Image> recording;   // recording_0 .. recording_5
  std::vector<shell::Image> processing;  // processing_0 .. processing_11
  shell::Image idle;
  shell::Image success;
  shell::Image error;
  std::atomic<std::uint64_t> generation{0};
};

inline constexpr const char* kTrayId = "main";
inline constexpr runtime::Duration kRecordingFrameInterval = std::chrono::milliseconds(130);
inline constexpr runtime::Duration kProcessingFrameInterval = std::chrono::milliseconds(80);
inline constexpr runtime::Duration kBackToIdleAfter = std::chrono::seconds(1);

// Menu items: one per active prompt in list order, then "Settings…" and "Quit Tarnix".
Result<shell::Menu, std::string> build_tray_menu(const std::vector<state::Prompt>& prompts);

// Runs a prompt's menu item; given the whole item id ("prompt:<uuid>").
using RunMenuPrompt = std::function<void(const shell::App&, const std::string& item_id)>;

// The tray's menu handler, on the main thread.
void handle_menu_event(const shell::App& app, const std::string& item_id,
                       const RunMenuPrompt& run_menu_prompt);

// Decodes the images carried in the program; one that does not decode ends the process.
std::shared_ptr<TrayFrames> load_tray_frames();

// Creates tray "main": the idle image as a template, tooltip "Tarnix", the menu on a left
// click, clicks handled by `on_menu_event`.
Result<shell::Tray, std::string> create_main_tray(
    const shell::App& app, shell::Menu menu,
    std::function<void(const shell::App&, const std::string&)> on_menu_event);

std::optional<shell::Tray> main_tray(const shell::App& app);
void set_tray_state(const shell::App& app, TrayState state);
void set_tray_icon(const shell::App& app, const shell::Image& image);
void start_tray_animation(const shell::App& app, std::uint64_t generation,
                          std::vector<shell::Image> TrayFrames::*frames,
                          runtime::Duration interval);
void schedule_tray_idle(const shell::App& app, std::uint64_t generation);

}  // namespace tarnix::tray

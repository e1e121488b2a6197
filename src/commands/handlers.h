#pragma once

// The bodies of the page commands, one function each, grouped by the file that holds them.
// Each reads all of its arguments before it changes anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "storage/files.h"

namespace tarnix::commands {

// What a command answers when its change of `what` ("prompts") did not reach the disk.
std::string save_failure(std::string_view what, const storage::Error& error);

// settings_commands.cpp
Answer get_settings(const Call&);
Answer update_settings(const Call&);
Answer infer_provider_command(const Call&);

// prompt_commands.cpp
Answer get_prompts(const Call&);
Answer save_prompts(const Call&);
Answer add_prompt(const Call&);
Answer delete_prompt(const Call&);
Answer duplicate_prompt(const Call&);
Answer reset_default_prompts(const Call&);

// history_commands.cpp
Answer get_history(const Call&);
// Off the main thread: a long history takes a while to write.
runtime::Task<Answer> clear_history(Call);
runtime::Task<Answer> delete_history_entry(Call);

// key_commands.cpp
Answer has_api_key(const Call&);
Answer get_api_key(const Call&);
Answer save_api_key(const Call&);
Answer clear_api_key(const Call&);
Answer reinitialize_ai(const Call&);
runtime::Task<Answer> test_provider(Call);

// overlay_commands.cpp
Answer set_overlay_hovering(const Call&);
Answer pin_result(const Call&);
Answer dismiss_result(const Call&);
Answer test_result_panel(const Call&);
Answer test_status_pill(const Call&);
Answer report_recording_level(const Call&);

// voice_commands.cpp
Answer execute_prompt(const Call&);
Answer start_voice_recording(const Call&);
Answer stop_voice_recording(const Call&);
Answer voice_toggle(const Call&);
Answer finish_recording(const Call&);
Answer cancel_recording(const Call&);

// system_commands.cpp
Answer check_permissions(const Call&);
Answer open_accessibility_settings(const Call&);
Answer open_microphone_settings(const Call&);
Answer set_launch_at_login(const Call&);
Answer get_onboarding_completed(const Call&);
Answer complete_onboarding(const Call&);
Answer relaunch_app(const Call&);
Answer get_system_info(const Call&);

// update_commands.cpp
runtime::Task<Answer> check_for_update(Call);
runtime::Task<Answer> install_update(Call);
// The "update-progress" payload: {"downloaded":n,"total":n or null}, compact.
std::string update_progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

}  // namespace tarnix::commands

#pragma once

// The user's settings, and the lenient form in which they are read from settings.json and
// from the pages: every member optional, two legacy members still understood.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/records.h"

namespace tarnix::state {

inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://127.0.0.1:11434";

struct AppSettings {
  bool sound_effects_enabled = true;
  bool history_enabled = true;
  std::string ollama_base_url{kDefaultOllamaBaseUrl};
  double overlay_duration = 10.0;  // seconds
  PanelSize overlay_size = PanelSize::Medium;
  std::int32_t recording_duck_percent = 100;  // 0..100; 100 leaves the volume alone
  std::int32_t overlay_font_size = 13;
  Position result_panel_position = Position::BottomRight;
  Position status_pill_position = Position::BottomCenter;
  std::int32_t max_history_items = 100;  // 0 or less keeps none
  PillSize pill_size = PillSize::Small;
  double hold_to_record_debounce = 0.15;  // seconds
  Sound start_sound = Sound::Pop;
  Sound success_sound = Sound::Glass;
  Sound error_sound = Sound::Basso;
  bool launch_at_login_enabled = true;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

struct AppSettingsRaw {
  std::optional<bool> sound_effects_enabled;
  std::optional<bool> history_enabled;
  std::optional<std::string> ollama_base_url;
  std::optional<double> overlay_duration;
  std::optional<PanelSize> overlay_size;
  std::optional<std::int32_t> recording_duck_percent;
  std::optional<bool> silence_other_audio;  // legacy: true meant a duck percent of 25
  std::optional<std::int32_t> overlay_font_size;
  // Never rejected: a value that names no position reads as absent (the default).
  std::optional<Position> result_panel_position;
  std::optional<Position> status_pill_position;
  std::optional<std::int32_t> max_history_items;
  std::optional<PillSize> pill_size;
  std::optional<double> hold_to_record_debounce;
  std::optional<Sound> start_sound;
  std::optional<Sound> success_sound;
  std::optional<Sound> error_sound;
  std::optional<bool> launch_at_login_enabled;
  std::optional<std::string> recording_pill_style;  // legacy: decides the pill size

  // Absent members take their defaults, never the values in force.
  AppSettings into_settings() const;
};

Read<AppSettingsRaw> settings_raw_from_value(const Json&);
Read<AppSettingsRaw> settings_raw_from_text(std::string_view);

// The `settings` argument of a page: the lenient reading, then into_settings.
Read<AppSettings> deserialize_settings_arg(const Json&);

Json to_file_json(const AppSettings&);
std::string serialize_settings(const AppSettings&);

}  // namespace tarnix::state

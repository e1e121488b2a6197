/*
 * Writes AppSettings out as a JSON object, and reads settings back through a lenient raw record
 * whose members are all optional before turning it into AppSettings. settings_tree builds the one
 * object that both writers share, with enum members stored by their names; to_file_json builds it
 * as Json, and serialize_settings builds it as OrderedJson and writes it as compact text. Reading
 * goes value, then settings_raw_from_value, then into_settings, which starts from a default
 * AppSettings and overwrites only the members that were present. Two keys that are only ever read,
 * silenceOtherAudio and recordingPillStyle, feed into other members and are never written back.
 */
#include "state/settings.h"

#include <algorithm>

#include "state/enum_names.h"
#include "state/json_text.h"
#include "state/record_reader.h"

namespace tarnix::state {
namespace {

using reading::RecordReader;

template <class J>
J settings_tree(const AppSettings& s) {
  // Enum members go through enum_name, so the file holds their names rather than numbers, and the
  // reader parses them back with reading::enumeration.
  const auto name = [](auto value) { return std::string(enum_name(value)); };
  J tree = J::object();
  tree["soundEffectsEnabled"] = s.sound_effects_enabled;
  tree["historyEnabled"] = s.history_enabled;
  tree["ollamaBaseURL"] = s.ollama_base_url;
  tree["overlayDuration"] = s.overlay_duration;
  tree["overlaySize"] = name(s.overlay_size);
  tree["recordingDuckPercent"] = s.recording_duck_percent;
  tree["overlayFontSize"] = s.overlay_font_size;
  tree["resultPanelPosition"] = name(s.result_panel_position);
  tree["statusPillPosition"] = name(s.status_pill_position);
  tree["maxHistoryItems"] = s.max_history_items;
  tree["pillSize"] = name(s.pill_size);
  tree["holdToRecordDebounce"] = s.hold_to_record_debounce;
  tree["startSound"] = name(s.start_sound);
  tree["successSound"] = name(s.success_sound);
  tree["errorSound"] = name(s.error_sound);
  tree["launchAtLoginEnabled"] = s.launch_at_login_enabled;
  return tree;
}

// Any other style text, including an empty or unknown one, gives Small; for example "waveform"
// gives Medium and "fancy" gives Small.
PillSize pill_size_of_style(const std::string& style) {
  if (style == "waveform") return PillSize::Medium;
  if (style == "simple") return PillSize::Basic;
  return PillSize::Small;
}

}  // namespace

AppSettings AppSettingsRaw::into_settings() const {
  AppSettings s;
  s.sound_effects_enabled = sound_effects_enabled.value_or(s.sound_effects_enabled);
  s.history_enabled = history_enabled.value_or(s.history_enabled);
  s.ollama_base_url = ollama_base_url.value_or(s.ollama_base_url);
  s.overlay_duration = overlay_duration.value_or(s.overlay_duration);
  s.overlay_size = overlay_size.value_or(s.overlay_size);
  // An explicit percent always wins over silenceOtherAudio and is clamped, so 150 becomes 100 and
  // -5 becomes 0. Without one, a true silenceOtherAudio gives 25, while false or absent leaves the
  // default.
  if (recording_duck_percent) {
    s.recording_duck_percent = std::clamp(*recording_duck_percent, 0, 100);
  } else if (silence_other_audio == true) {
    s.recording_duck_percent = 25;
  }
  s.overlay_font_size = overlay_font_size.value_or(s.overlay_font_size);
  s.result_panel_position = result_panel_position.value_or(s.result_panel_position);
  s.status_pill_position = status_pill_position.value_or(s.status_pill_position);
  s.max_history_items = max_history_items.value_or(s.max_history_items);
  // When recordingPillStyle is present it decides the size even if pillSize is also given, and
  // even if its text is unrecognised, which then gives Small.
  s.pill_size = recording_pill_style ? pill_size_of_style(*recording_pill_style)
                                     : pill_size.value_or(s.pill_size);
  s.hold_to_record_debounce = hold_to_record_debounce.value_or(s.hold_to_record_debounce);
  s.start_sound = start_sound.value_or(s.start_sound);
  s.success_sound = success_sound.value_or(s.success_sound);
  s.error_sound = error_sound.value_or(s.error_sound);
  s.launch_at_login_enabled = launch_at_login_enabled.value_or(s.launch_at_login_enabled);
  return s;
}

// The keys match those that settings_tree writes, plus silenceOtherAudio and recordingPillStyle;
// since those two are never written, they vanish from a file after its next save.
Read<AppSettingsRaw> settings_raw_from_value(const Json& value) {
  AppSettingsRaw raw;
  RecordReader r(value, "settings", 18);
  r.optional("soundEffectsEnabled", raw.sound_effects_enabled, reading::boolean);
  r.optional("historyEnabled", raw.history_enabled, reading::boolean);
  r.optional("ollamaBaseURL", raw.ollama_base_url, reading::text);
  r.optional("overlayDuration", raw.overlay_duration, reading::number);
  r.optional("overlaySize", raw.overlay_size, reading::enumeration<PanelSize>);
  r.optional("recordingDuckPercent", raw.recording_duck_percent, reading::int32);
  r.optional("silenceOtherAudio", raw.silence_other_audio, reading::boolean);
  r.optional("overlayFontSize", raw.overlay_font_size, reading::int32);
  // The positions are read with lenient rather than optional, which matches the header's note that
  // an unrecognised position reads as absent instead of failing the read.
  r.lenient("resultPanelPosition", raw.result_panel_position, position_from_value);
  r.lenient("statusPillPosition", raw.status_pill_position, position_from_value);
  r.optional("maxHistoryItems", raw.max_history_items, reading::int32);
  r.optional("pillSize", raw.pill_size, reading::enumeration<PillSize>);
  r.optional("holdToRecordDebounce", raw.hold_to_record_debounce, reading::number);
  r.optional("startSound", raw.start_sound, reading::enumeration<Sound>);
  r.optional("successSound", raw.success_sound, reading::enumeration<Sound>);
  r.optional("errorSound", raw.error_sound, reading::enumeration<Sound>);
  r.optional("launchAtLoginEnabled", raw.launch_at_login_enabled, reading::boolean);
  r.optional("recordingPillStyle", raw.recording_pill_style, reading::text);
  return r.finish(std::move(raw));
}

Read<AppSettingsRaw> settings_raw_from_text(std::string_view text) {
  return reading::from_text(text, settings_raw_from_value);
}

// A failed read passes its error through unchanged; only a successful read is converted, so absent
// members take their defaults.
Read<AppSettings> deserialize_settings_arg(const Json& value) {
  auto raw = settings_raw_from_value(value);
  if (!raw) return unexpected(std::move(raw).error());
  return raw->into_settings();
}

Json to_file_json(const AppSettings& s) { return settings_tree<Json>(s); }

std::string serialize_settings(const AppSettings& s) {
  return compact_text(settings_tree<OrderedJson>(s));
}

}  // namespace tarnix::state

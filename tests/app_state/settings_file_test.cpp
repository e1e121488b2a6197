/*
 * Checks how each settings.json text a start may meet becomes AppSettings, through a table of
 * cases. Each case pairs the text with a function that applies the expected changes to the
 * defaults. The cases show values clamped, older members mapped onto newer ones, unknown positions
 * falling back one member at a time, some values kept unchecked, the array form read by position,
 * and any bad member resetting every setting. A second test checks the exact text a save writes
 * and that it reads back to the same settings.
 */
#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "storage/testing/temp_home.h"

namespace tarnix::app_state {
namespace {

using namespace state;
using testing::closed_api_bases;
using testkit::read_file;
using testkit::write_file;

struct SettingsCase {
  const char* file;              // settings.json
  void (*expect)(AppSettings&);  // the changes from the defaults
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.file; }

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

// Each case writes its text as settings.json, applies expect to a default AppSettings and compares
// the result with what a start reads.
TEST_P(SettingsFile, ResolvesToTheExpectedSettings) {
  testkit::TempHome home;
  write_file(home.data_dir() / "settings.json", GetParam().file);
  AppSettings expected;
  GetParam().expect(expected);
  EXPECT_EQ(AppState(home.data_dir(), closed_api_bases()).settings.copy(), expected);
}

void unchanged(AppSettings&) {}

// recordingDuckPercent is clamped to 0..100, so 150 gives 100 and -5 gives 0, and an explicit
// percent wins over silenceOtherAudio. recordingPillStyle outranks pillSize: "waveform" gives
// Medium, "simple" gives Basic and the capitalised "Waveform" gives Small. A position may be a
// string or a one-key object. An unknown value, a wrong-case name or null keeps that position's
// default, while the other members still apply.
const SettingsCase kSettingsCases[] = {
    {"{}", unchanged},
    {"", unchanged},
    {"  \n", unchanged},
    {R"({"recordingDuckPercent": 150})", [](AppSettings& s) { s.recording_duck_percent = 100; }},
    {R"({"recordingDuckPercent": -5})", [](AppSettings& s) { s.recording_duck_percent = 0; }},
    {R"({"recordingDuckPercent": 40})", [](AppSettings& s) { s.recording_duck_percent = 40; }},
    {R"({"silenceOtherAudio": true})", [](AppSettings& s) { s.recording_duck_percent = 25; }},
    {R"({"silenceOtherAudio": false})", unchanged},
    {R"({"silenceOtherAudio": true, "recordingDuckPercent": 80})",
     [](AppSettings& s) { s.recording_duck_percent = 80; }},
    {R"({"recordingPillStyle": "waveform", "pillSize": "large"})",
     [](AppSettings& s) { s.pill_size = PillSize::Medium; }},
    {R"({"recordingPillStyle": "simple"})", [](AppSettings& s) { s.pill_size = PillSize::Basic; }},
    {R"({"recordingPillStyle": "Waveform", "pillSize": "large"})",
     [](AppSettings& s) { s.pill_size = PillSize::Small; }},
    {R"({"recordingPillStyle": ""})", unchanged},
    {R"({"pillSize": "large"})", [](AppSettings& s) { s.pill_size = PillSize::Large; }},
    // Positions fall back one by one, silently.
    {R"({"statusPillPosition": "middle", "overlayFontSize": 20})",
     [](AppSettings& s) { s.overlay_font_size = 20; }},
    {R"({"statusPillPosition": {"topLeft": null}})",
     [](AppSettings& s) { s.status_pill_position = Position::TopLeft; }},
    {R"({"statusPillPosition": null})", unchanged},
    {R"({"resultPanelPosition": "TopLeft", "historyEnabled": false})",
     [](AppSettings& s) { s.history_enabled = false; }},
    {R"({"resultPanelPosition": [1, {"x": 2}], "statusPillPosition": {"center": 0}})", unchanged},
    {R"({"resultPanelPosition": "center"})",
     [](AppSettings& s) { s.result_panel_position = Position::Center; }},
    // Taken as they are.
    {R"({"overlayDuration": 5})", [](AppSettings& s) { s.overlay_duration = 5.0; }},
    {R"({"overlayDuration": -2.5, "holdToRecordDebounce": 0, "ollamaBaseURL": ""})",
     [](AppSettings& s) {
       // Durations, the debounce and the URL are not range-checked; negative and empty values are
       // kept as written.
       s.overlay_duration = -2.5;
       s.hold_to_record_debounce = 0;
       s.ollama_base_url = "";
     }},
    {R"({"maxHistoryItems": -1})", [](AppSettings& s) { s.max_history_items = -1; }},
    {R"({"errorSound": {"none": null}, "someFutureKey": [1, 2]})",
     [](AppSettings& s) { s.error_sound = Sound::None; }},
    {R"([false, null, "http://h:1", 3, "large", 7, null, 14, "topLeft", null, 9, "basic", 0.5, "tink", "ping", "frog", false, null])",
     [](AppSettings& s) {
       // An array is read by position: each non-null element sets one setting, and a null keeps
       // that setting's default. The short [false, null] below resets everything, so the array
       // form needs its full length.
       s.sound_effects_enabled = false;
       s.ollama_base_url = "http://h:1";
       s.overlay_duration = 3;
       s.overlay_size = PanelSize::Large;
       s.recording_duck_percent = 7;
       s.overlay_font_size = 14;
       s.result_panel_position = Position::TopLeft;
       s.max_history_items = 9;
       s.pill_size = PillSize::Basic;
       s.hold_to_record_debounce = 0.5;
       s.start_sound = Sound::Tink;
       s.success_sound = Sound::Ping;
       s.error_sound = Sound::Frog;
       s.launch_at_login_enabled = false;
     }},
    // One bad member resets every setting.
    {R"({"startSound": "trumpet", "historyEnabled": false})", unchanged},
    {R"({"overlayFontSize": 13.0, "historyEnabled": false})", unchanged},
    {R"({"historyEnabled": "yes"})", unchanged},
    {R"({"recordingDuckPercent": 5000000000, "historyEnabled": false})", unchanged},
    {R"({"overlaySize": "basic", "historyEnabled": false})", unchanged},
    {R"({"silenceOtherAudio": 1, "historyEnabled": false})", unchanged},
    {R"({"historyEnabled": false, "historyEnabled": false})", unchanged},
    {R"({"historyEnabled": false} x)", unchanged},
    {R"([false, null])", unchanged},
    {"[]", unchanged},
    {"null", unchanged},
};

// In the last group of the table, one wrong type, unknown name, unclamped number, duplicate key,
// trailing text, short array or bare null leaves every setting at its default, not just the bad
// one.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsFile, ::testing::ValuesIn(kSettingsCases));

TEST(SettingsForms, SaveWritesTheSixteenMembersInByteOrderAndNoLegacyMember) {
  testkit::TempHome home;
  write_file(
      home.data_dir() / "settings.json",
      R"({"silenceOtherAudio": true, "recordingPillStyle": "waveform", "overlayDuration": 5, "x": 1})");
  AppState state(home.data_dir(), closed_api_bases());
  // The start leaves the legacy member in the file; only a save rewrites it.
  EXPECT_NE(read_file(home.data_dir() / "settings.json").find("silenceOtherAudio"),
            std::string::npos);
  // The save writes exactly sixteen members in byte order and drops silenceOtherAudio,
  // recordingPillStyle and x. It writes overlayDuration 5 as 5.0 and keeps the values the legacy
  // members resolved to, such as pillSize medium from "waveform".
  save_settings(state);
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"), R"({
  "errorSound": "basso",
  "historyEnabled": true,
  "holdToRecordDebounce": 0.15,
  "launchAtLoginEnabled": true,
  "maxHistoryItems": 100,
  "ollamaBaseURL": "http://127.0.0.1:11434",
  "overlayDuration": 5.0,
  "overlayFontSize": 13,
  "overlaySize": "medium",
  "pillSize": "medium",
  "recordingDuckPercent": 25,
  "resultPanelPosition": "bottomRight",
  "soundEffectsEnabled": true,
  "startSound": "pop",
  "statusPillPosition": "bottomCenter",
  "successSound": "glass"
})");
  // The written file reads back to the same settings.
  EXPECT_EQ(AppState(home.data_dir(), closed_api_bases()).settings.copy(), state.settings.copy());
}

}  // namespace
}  // namespace tarnix::app_state

// The native player and the overlay page synthesize the same sounds from two copies of one
// table (C++ here, TypeScript in the page): this keeps the copies equal.

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sound_synth.h"
#include "state/enum_names.h"

namespace tarnix::host {
namespace {

// Reads the whole page module from the path built in as TARNIX_PAGE_SOUND_MODULE; a missing file
// yields an empty string, which the test asserts against.
std::string page_module() {
  std::ifstream in(TARNIX_PAGE_SOUND_MODULE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's OscillatorType spellings; "?" for any other value can never equal a page tone.
std::string wave_name(Wave wave) {
  switch (wave) {
    case Wave::Sine:
      return "sine";
    case Wave::Square:
      return "square";
    case Wave::Triangle:
      return "triangle";
    case Wave::Sawtooth:
      return "sawtooth";
  }
  return "?";
}

// The first capture group of pattern as a number. A missing pattern adds a failure and answers -1,
// so the equality check that follows fails too.
double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) {
    ADD_FAILURE() << "the page module has no " << pattern;
    return -1;
  }
  return std::stod(m[1]);
}

// Each tone as "frequency start duration wave peak", the page's defaults filled in.
std::map<std::string, std::vector<std::string>> page_tones(const std::string& module) {
  // Captures tone()'s default wave and peak from its signature; they fill in any call that leaves
  // them out.
  std::smatch defaults;
  EXPECT_TRUE(std::regex_search(
      module, defaults,
      std::regex(R"(function tone\([^)]*wave: OscillatorType = '(\w+)',\s*peak = ([0-9.]+)\))")))
      << "the page's tone() changed its form";
  std::map<std::string, std::vector<std::string>> sounds;
  // An entry is a name indented by two spaces, a bracketed tone list and a comma. A tone call
  // gives frequency, start and duration, then an optional quoted wave and an optional peak.
  const std::regex entry(R"(\n  (\w+): \[([^\]]*)\],)");
  const std::regex one(R"(tone\(([0-9.]+), ([0-9.]+), ([0-9.]+)(?:, '(\w+)')?(?:, ([0-9.]+))?\))");
  for (std::sregex_iterator e(module.begin(), module.end(), entry), end; e != end; ++e) {
    const std::string body = (*e)[2];
    auto& tones = sounds[(*e)[1]];
    for (std::sregex_iterator t(body.begin(), body.end(), one); t != end; ++t) {
      std::ostringstream line;
      // Both sides print through stod and the same ostream defaults, so a written 0.20 in the page
      // and 0.2 natively both come out as 0.2.
      line << std::stod((*t)[1]) << ' ' << std::stod((*t)[2]) << ' ' << std::stod((*t)[3]) << ' '
           << ((*t)[4].matched ? std::string((*t)[4]) : std::string(defaults[1])) << ' '
           << std::stod((*t)[5].matched ? std::string((*t)[5]) : std::string(defaults[2]));
      tones.push_back(line.str());
    }
  }
  return sounds;
}

TEST(SoundTables, ThePageSynthesizesTheSameTonesAsTheNativePlayer) {
  const std::string module = page_module();
  ASSERT_FALSE(module.empty()) << TARNIX_PAGE_SOUND_MODULE;
  const auto page = page_tones(module);

  // The i-th name is cast to the i-th Sound, so names and enum values must be in the same order;
  // "none" has no tones and is skipped.
  const auto& names = state::EnumNames<state::Sound>::names;
  std::set<std::string> native_names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    if (name == "none") continue;
    native_names.insert(name);
    SCOPED_TRACE(name);
    std::vector<std::string> native;
    for (const Tone& t : sound_tones(static_cast<state::Sound>(i))) {
      std::ostringstream line;
      line << t.frequency << ' ' << t.start << ' ' << t.duration << ' ' << wave_name(t.wave) << ' '
           << t.peak;
      native.push_back(line.str());
    }
    EXPECT_FALSE(native.empty());
    const auto it = page.find(name);
    ASSERT_NE(it, page.end()) << "the page has no such sound";
    EXPECT_EQ(it->second, native);
  }
  // Comparing the two sets also catches a page sound that has no native counterpart.
  std::set<std::string> page_names;
  for (const auto& [name, tones] : page) page_names.insert(name);
  EXPECT_EQ(page_names, native_names);

  std::smatch listed;
  ASSERT_TRUE(std::regex_search(module, listed, std::regex(R"(soundNames = \[([^\]]*)\])")));
  const std::string list = listed[1];
  std::set<std::string> choices;
  const std::regex quoted(R"('(\w+)')");
  for (std::sregex_iterator q(list.begin(), list.end(), quoted), end; q != end; ++q)
    choices.insert((*q)[1]);
  // The settings page offers "none" as a choice, so it is added back before comparing.
  native_names.insert("none");
  EXPECT_EQ(choices, native_names) << "the sounds the settings page offers";

  // The envelope constants must match exactly, not just approximately.
  EXPECT_DOUBLE_EQ(number_after(module, R"(const silent = ([0-9.]+);)"), kSilent);
  EXPECT_DOUBLE_EQ(number_after(module, R"(const attack = ([0-9.]+);)"), kAttack);
  EXPECT_DOUBLE_EQ(number_after(module, R"(const tail = ([0-9.]+);)"), kTail);
}

}  // namespace
}  // namespace tarnix::host

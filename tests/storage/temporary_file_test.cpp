// Whatever is found at a state file's temporary path, a write goes to a file of its own:
// a link there is removed, never followed, and a leftover file is replaced, never reused.

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "storage/credentials.h"
#include "storage/onboarding.h"
#include "storage/state_files.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using testkit::mode_of;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;

struct Writer {
  const char* name;
  std::function<Saved(const fs::path& dir)> write;
  std::string text;  // what the write leaves in the file
  unsigned mode;     // of the written file, under the mask 022
};

const Writer kWriters[] = {
    {"settings.json", [](const fs::path& d) { return save_settings_file(d, {}); },
     state::pretty_text(state::to_file_json(state::AppSettings{})), 0644},
    {"prompts.json", [](const fs::path& d) { return save_prompts_file(d, {}); }, "[]", 0644},
    {"history.json", [](const fs::path& d) { return save_history_file(d, {}); }, "[]", 0644},
    {"onboarding.json", [](const fs::path& d) { return save_onboarding_completed(d); },
     "{\n  \"completed\": true\n}", 0644},
    {"credentials.json",
     [](const fs::path& d) {
       return save_credentials(d / "credentials.json", {{"openai", "sk-new"}});
     },
     "{\n  \"openai\": \"sk-new\"\n}", 0600},
};

enum class Leftover { LinkToAFile, DanglingLink, OpenFile };

struct Case {
  Writer writer;
  Leftover leftover;
};

void PrintTo(const Case& c, std::ostream* out) {
  const char* leftovers[] = {"a link to a file", "a dangling link", "a leftover open file"};
  *out << c.writer.name << ".tmp is " << leftovers[static_cast<int>(c.leftover)];
}

class TemporaryFile : public ::testing::TestWithParam<Case> {
 protected:
  testkit::TempHome home;
  testkit::Umask mask{022};
  const fs::path dir = home.data_dir();
  const fs::path outside = home.path() / "outside";  // where a link points
};

TEST_P(TemporaryFile, IsCreatedAfreshWhateverWasThere) {
  const auto& [writer, leftover] = GetParam();
  const fs::path file = dir / writer.name;
  const fs::path temp = fs::path(file) += ".tmp";
  fs::create_directories(dir);
  switch (leftover) {
    case Leftover::LinkToAFile:
      write_file(outside, "the link's target");
      fs::create_symlink(outside, temp);
      break;
    case Leftover::DanglingLink:
      fs::create_symlink(outside, temp);
      break;
    case Leftover::OpenFile:
      write_file(temp, std::string(5000, 'x'));
      fs::permissions(temp, fs::perms(0666));
      break;
  }

  ASSERT_TRUE(writer.write(dir));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(read_file(file), writer.text);
  EXPECT_EQ(mode_of(file), writer.mode);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{writer.name});
  if (leftover == Leftover::LinkToAFile) {
    EXPECT_EQ(read_file(outside), "the link's target");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Writer& w : kWriters) {
    for (Leftover l : {Leftover::LinkToAFile, Leftover::DanglingLink, Leftover::OpenFile}) {
      cases.push_back({w, l});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachFile, TemporaryFile, ::testing::ValuesIn(all_cases()));

}  // namespace
}  // namespace tarnix::storage

/*
 * Feeds command lines to read_command_line and checks whether each yields StartOptions to start
 * with, or an Answer carrying an exit status and the text for standard output and error. It also
 * checks what the help text names, and which WebKit inspector variables remove_inspector_variables
 * takes out of the environment. The environment test changes process-wide variables, so it unsets
 * every one it set once its cases are done.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/program_version.h"
#include "lib/start_options.h"

namespace tarnix::lib {
namespace {

// One command line and its expected outcome; status, out_starts and err are checked only when
// starts is false.
struct Case {
  std::vector<const char*> args;
  bool starts;
  bool automation;
  int status;
  std::string out_starts;  // the beginning of standard output
  std::string err;         // standard error, whole
};

TEST(StartOptions, AnswersEachCommandLine) {
  // --version prints the program name and its version on one line.
  const std::string version = std::string("Tarnix ") + kProgramVersion + "\n";
  const std::string hint = "'\nTry 'tarnix --help' for more information.\n";
  // Repeating --automation is accepted; an option with a value, in another case or with a single
  // dash is unknown with status 2; a word without dashes, even an empty one, is unexpected. Each
  // error quotes the argument and ends with the hint.
  const std::vector<Case> cases = {
      {{}, true, false, 0, "", ""},
      {{"--automation"}, true, true, 0, "", ""},
      {{"--automation", "--automation"}, true, true, 0, "", ""},
      {{"--version"}, false, false, 0, version, ""},
      {{"--automation", "--version"}, false, false, 0, version, ""},
      {{"--help"}, false, false, 0, "Usage: tarnix", ""},
      // The first argument that answers decides.
      {{"--help", "--bogus"}, false, false, 0, "Usage: tarnix", ""},
      {{"--bogus", "--help"}, false, false, 2, "", "tarnix: unknown option '--bogus" + hint},
      {{"--automation=1"}, false, false, 2, "", "tarnix: unknown option '--automation=1" + hint},
      {{"--Automation"}, false, false, 2, "", "tarnix: unknown option '--Automation" + hint},
      {{"-v"}, false, false, 2, "", "tarnix: unknown option '-v" + hint},
      {{"settings"}, false, false, 2, "", "tarnix: unexpected argument 'settings" + hint},
      {{""}, false, false, 2, "", "tarnix: unexpected argument '" + hint},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "]";
    SCOPED_TRACE(shown);
    auto request = read_command_line(c.args);
    if (c.starts) {
      ASSERT_TRUE(std::holds_alternative<StartOptions>(request));
      EXPECT_EQ(std::get<StartOptions>(request).automation, c.automation);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Answer>(request));
    const Answer& answer = std::get<Answer>(request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.out.starts_with(c.out_starts)) << answer.out;
    // An empty out_starts must mean empty output, since starts_with on an empty prefix passes for
    // any text.
    EXPECT_EQ(c.out_starts.empty(), answer.out.empty()) << answer.out;
    EXPECT_EQ(answer.err, c.err);
  }
}

TEST(StartOptions, HelpNamesTheOptionsAndTheSecondStart) {
  const auto request = read_command_line(std::vector<const char*>{"--help"});
  const std::string& out = std::get<Answer>(request).out;
  for (const char* part : {"--version", "--help", "settings window"})
    EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
  // --automation is accepted on the command line yet kept out of the help text.
  EXPECT_EQ(out.find("--automation"), std::string::npos) << out;
}

struct InspectorCase {
  bool automation;
  std::vector<std::string> kept;
};

TEST(StartOptions, InspectorVariablesLeaveTheEnvironment) {
  const std::vector<std::string> all = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER",
                                        "WEBKIT_INSPECTOR_PORT"};
  const std::vector<InspectorCase> cases = {
      {false, {}},
      // What WebDriver connects to; nothing else.
      {true, {"WEBKIT_INSPECTOR_SERVER"}},
  };
  for (const InspectorCase& c : cases) {
    SCOPED_TRACE(c.automation ? "automation" : "normal start");
    // Setting all three again before each case makes every case start from the same environment,
    // whatever the case before removed.
    for (const std::string& name : all) ::setenv(name.c_str(), "127.0.0.1:9", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE_TEST", "1", 1);
    ::setenv("MY_WEBKIT_INSPECTOR_SERVER", "kept", 1);
    remove_inspector_variables({.automation = c.automation});
    for (const std::string& name : all) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      EXPECT_EQ(::getenv(name.c_str()) != nullptr, kept) << name;
    }
    // Only the exact names are removed: a longer name that contains one, or another WEBKIT_
    // variable, stays.
    EXPECT_STREQ(::getenv("MY_WEBKIT_INSPECTOR_SERVER"), "kept");
    EXPECT_STREQ(::getenv("WEBKIT_DISABLE_COMPOSITING_MODE_TEST"), "1");
  }
  // Clears everything the cases set so later tests in the process see the environment without
  // them.
  for (const std::string& name : all) ::unsetenv(name.c_str());
  ::unsetenv("MY_WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE_TEST");
}

}  // namespace
}  // namespace tarnix::lib

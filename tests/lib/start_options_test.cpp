#include <gtest/gtest.h>

#include <vector>

#include "lib/start_options.h"

namespace tarnix::lib {
namespace {

struct Case {
  std::vector<const char*> args;
  bool automation;
};

TEST(StartOptions, OnlyTheExactAutomationArgumentAllowsAutomation) {
  const std::vector<Case> cases = {
      {{}, false},
      {{"--automation"}, true},
      {{"--other", "--automation"}, true},
      {{"--automation=1"}, false},
      {{"--Automation"}, false},
      {{"-automation"}, false},
      {{"automation"}, false},
      {{""}, false},
      {{nullptr}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_start_options(c.args).automation, c.automation)
        << (c.args.empty() || !c.args.back() ? "(none)" : c.args.back());
  }
}

}  // namespace
}  // namespace tarnix::lib

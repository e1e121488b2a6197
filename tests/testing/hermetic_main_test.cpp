// The shared test main, seen from inside a test binary: run again with the user's key, a
// proxy and the user's HOME set, the tests see none of them, and their HOME is gone after.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kProbeVariable = "TARNIX_HERMETIC_PROBE";  // a file to write HOME to

const std::vector<std::string> kTrapped = {"OPENAI_API_KEY=sk-user",
                                           "ANTHROPIC_API_KEY=sk-ant-user",
                                           "GEMINI_API_KEY=g-user",
                                           "GOOGLE_API_KEY=g-user",
                                           "OPENAI_BASE_URL=http://gateway.invalid/v1",
                                           "ANTHROPIC_BASE_URL=http://gateway.invalid",
                                           "GEMINI_BASE_URL=http://gateway.invalid",
                                           "http_proxy=http://proxy.invalid:3128",
                                           "HTTP_PROXY=http://proxy.invalid:3128",
                                           "https_proxy=http://proxy.invalid:3128",
                                           "HTTPS_PROXY=http://proxy.invalid:3128",
                                           "all_proxy=socks5://proxy.invalid:1080",
                                           "ALL_PROXY=socks5://proxy.invalid:1080",
                                           "no_proxy=*",
                                           "NO_PROXY=*"};

std::string name_of(const std::string& assignment) {
  return assignment.substr(0, assignment.find('='));
}

TEST(HermeticMain, NoKeyNoProxyAndAFreshEmptyHome) {
  for (const auto& trapped : kTrapped) {
    EXPECT_EQ(std::getenv(name_of(trapped).c_str()), nullptr) << name_of(trapped);
  }
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path path = home;
  EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::is_empty(path));
  EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")), (path / ".config").string());
  if (const char* probe = std::getenv(kProbeVariable)) std::ofstream(probe) << home;
}

TEST(HermeticMain, HoldsWhenTheUserSetsKeysProxiesAndHome) {
  const fs::path scratch =
      fs::temp_directory_path() / ("tarnix-hermetic-" + std::to_string(::getpid()));
  fs::create_directories(scratch / "user-home");
  const fs::path probe = scratch / "home-seen";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), kTrapped.begin(), kTrapped.end());
  env.push_back("HOME=" + (scratch / "user-home").string());
  env.push_back(std::string(kProbeVariable) + "=" + probe.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=HermeticMain.NoKeyNoProxyAndAFreshEmptyHome";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::string seen;
  std::ifstream(probe) >> seen;
  EXPECT_FALSE(seen.empty());
  EXPECT_NE(fs::path(seen), scratch / "user-home");
  EXPECT_FALSE(fs::exists(seen)) << "left behind: " << seen;
  EXPECT_TRUE(fs::is_empty(scratch / "user-home"));
  fs::remove_all(scratch);
}

}  // namespace

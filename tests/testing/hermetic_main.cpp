// The main of every test binary. Before the first test, the variables that would hand a
// request the user's key or route it through a proxy are cleared, and HOME (with the XDG
// folders under it) is a fresh folder, removed when the tests end. A test that sets HOME
// itself still can; a child process inherits this environment.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClearedVariables[] = {
    // The keys the provider set looks up.
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
    // Where the vendors are reached: a test reaches only what it points them at.
    "OPENAI_BASE_URL", "ANTHROPIC_BASE_URL", "GEMINI_BASE_URL",
    // The proxies the HTTP client honours, in both spellings.
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
    "NO_PROXY"};

constexpr const char* kXdgFolders[][2] = {{"XDG_CONFIG_HOME", ".config"},
                                          {"XDG_CACHE_HOME", ".cache"},
                                          {"XDG_DATA_HOME", ".local/share"},
                                          {"XDG_STATE_HOME", ".local/state"}};

class FreshHome {
 public:
  FreshHome() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    for (const auto& [name, below] : kXdgFolders) ::setenv(name, (path_ / below).c_str(), 1);
  }
  ~FreshHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kClearedVariables) ::unsetenv(name);
  const FreshHome home;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

#pragma once

// What every fuzz target shares: the input as text, a check that ends the run with a
// message libFuzzer reports, and a private folder for the targets that read files.

#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnix::fuzzing {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An invariant that does not hold is a finding: abort so that libFuzzer keeps the input.
#define TARNIX_FUZZ_REQUIRE(condition)                                                   \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      ::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      ::abort();                                                                         \
    }                                                                                    \
  } while (0)

inline void write_text(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) ::abort();
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the target's own under the system's temporary folder, emptied before each
// input so that nothing one input leaves behind reaches the next.
class ScratchDir {
 public:
  ScratchDir() {
    std::string made = (std::filesystem::temp_directory_path() / "tarnix-fuzz-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr) ::abort();
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder, empty.
  const std::filesystem::path& fresh() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    return path_;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnix::fuzzing

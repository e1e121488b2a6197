#pragma once

// A fresh HOME for one test, and small file helpers for looking at what was written.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnix::testkit {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/tarnix-home-XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return path_; }
  fs::path data_dir() const { return path_ / ".tarnix"; }

 private:
  fs::path path_;
  std::optional<std::string> old_home_;
};

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Appends `count` copies of `byte`, a piece at a time, so that no copy of the whole is made.
inline void append_repeated(const fs::path& file, char byte, std::uintmax_t count) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  const std::string piece(1 << 20, byte);
  for (std::uintmax_t left = count; left > 0;) {
    const auto n = std::min<std::uintmax_t>(left, piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// `text` followed by spaces (white space any JSON value may end with) up to `size` bytes.
inline void write_padded(const fs::path& file, const std::string& text, std::uintmax_t size) {
  write_file(file, text);
  append_repeated(file, ' ', size - text.size());
}

// `text`, then a hole up to `size` bytes: a file as large as that which takes no disk.
inline void write_sparse(const fs::path& file, const std::string& text, std::uintmax_t size) {
  write_file(file, text);
  fs::resize_file(file, size);
}

// Sets the file-creation mask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace tarnix::testkit

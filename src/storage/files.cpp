#include "storage/files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "state/records.h"

namespace tarnix::storage {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

Error error(std::string message, std::error_code cause = last_error()) {
  return {std::move(message), cause};
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting what close reports (a delayed write error, for one).
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes a rename in `dir` durable. Best effort: the rename itself has already happened.
void sync_dir(const fs::path& dir) {
  Descriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// "20250101T120000Z": the UTC time without separators, fit for a file name.
std::string utc_stamp() {
  std::string stamp = state::format_timestamp(std::chrono::system_clock::now());
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return stamp;
}

// Clears the temporary path for a new file: anything but a folder is unlinked (a link
// itself, never what it points to), and an empty folder removed. A folder that holds
// something is not ours to empty.
bool clear_temporary(const fs::path& temp) {
  if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  return ::rmdir(temp.c_str()) == 0;
}

// One line on stderr the first time a path is found blocked, so that a failure which the
// state files' callers drop is not silent for good.
void tell_once(const fs::path& temp) {
  static std::mutex mutex;
  static std::set<std::string> told;  // a handful of paths
  {
    std::lock_guard lock(mutex);
    if (!told.insert(temp.string()).second) return;
  }
  std::fprintf(stderr, "tarnix: cannot save beside %s: it is a folder that is not empty\n",
               temp.c_str());
}

}  // namespace

Result<fs::path, Error> resolve_links(const fs::path& path) {
  fs::path file = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return file;
    std::error_code ec;
    const fs::path next = fs::read_symlink(file, ec);
    if (ec) return unexpected(error("writing " + path.string(), ec));
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  return unexpected(error("writing " + path.string(), std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

Access access_through(const fs::path& path, const fs::path& file, Access access) {
  return access == Access::Default && file != path ? Access::Kept : access;
}

std::unique_lock<std::mutex> lock_file(const fs::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::mutex> per_file;  // a handful of files; never shrinks
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  const std::string key = (ec ? target : absolute).lexically_normal().string();
  std::mutex* file_mutex;
  {
    std::lock_guard registry(registry_mutex);
    file_mutex = &per_file[key];
  }
  return std::unique_lock(*file_mutex);
}

std::error_code make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec;
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  ::chmod(dir.c_str(), 0700);
  return {};
}

Saved replace_file(const fs::path& target, const fs::path& temp, std::string_view text,
                   Access access) {
  const mode_t mode = access == Access::OwnerOnly ? 0600 : 0666;
  std::optional<mode_t> kept;
  if (struct stat old {}; access == Access::Kept && ::stat(target.c_str(), &old) == 0 &&
                          S_ISREG(old.st_mode)) {
    kept = old.st_mode & 07777;
  }
  // Whatever an earlier failure (or anyone else) left at the temporary path goes, and the
  // file is created afresh: never opened through a link, never with another file's mode.
  if (!clear_temporary(temp)) {
    const auto cause = last_error();
    if (cause == std::errc::directory_not_empty || cause == std::errc::file_exists) tell_once(temp);
    return unexpected(error("writing " + temp.string(), cause));
  }
  Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return unexpected(error("writing " + temp.string()));
  // From here the temporary file is ours: a step that fails removes it, so that a full
  // disk is not left fuller by half-written copies.
  const auto failed = [&](std::string message) {
    Error failure = error(std::move(message));
    ::unlink(temp.c_str());
    return unexpected(std::move(failure));
  };
  // The creation mask may have taken bits off; the owner must be able to read the key.
  if (access == Access::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) {
    return failed("chmod 600 " + temp.string());
  }
  if (kept && ::fchmod(fd.get(), *kept) != 0) return failed("writing " + temp.string());
  if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close()) {
    return failed("writing " + temp.string());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return failed("renaming " + temp.string() + " -> " + target.string());
  }
  sync_dir(target.parent_path());
  return saved();
}

FileRead<std::string> read_file_text(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return unexpected(ReadFailure{ReadFailure::Kind::Missing, "no file " + file.string()});
  }
  const auto failure = [&](ReadFailure::Kind kind) {
    return unexpected(ReadFailure{kind, "reading " + file.string()});
  };
  const auto unreadable = [&] { return failure(ReadFailure::Kind::Unreadable); };
  if (!fs::is_regular_file(file, ec)) return failure(ReadFailure::Kind::NotAFile);
  // Non-blocking, in case a FIFO took the file's place since the test above.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return unreadable();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return unreadable();
  if (!S_ISREG(status.st_mode)) return failure(ReadFailure::Kind::NotAFile);
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxFileBytes) return unreadable();

  // Read to the end, which may lie beyond the size seen if the file grows meanwhile, but
  // never past the bound.
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable();
    }
    if (text.size() + static_cast<std::size_t>(got) > kMaxFileBytes) return unreadable();
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Result<fs::path, Error> keep_aside(const fs::path& file) {
  const std::string base = file.string() + ".unreadable-" + utc_stamp();
  for (int attempt = 1;; ++attempt) {
    const fs::path aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      sync_dir(file.parent_path());
      return aside;
    }
    if (errno != EEXIST)
      return unexpected(error("renaming " + file.string() + " -> " + aside.string()));
  }
}

}  // namespace tarnix::storage

#include "update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "update/archive_functions.h"

namespace tarnix::update {
namespace {

namespace fs = std::filesystem;
using InstallOutcome = Result<Installed, std::string>;

constexpr std::size_t kMaxPathBytes = 4096;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The library's text of its last failure; it has none for some.
std::string archive_text(const ArchiveFunctions& la, archive* a) {
  const char* text = la.archive_error_string(a);
  return text ? text : "the update archive is damaged";
}

struct Reader {
  const ArchiveFunctions& la;
  archive* a = la.archive_read_new();
  ~Reader() { la.archive_read_free(a); }
};

// The path's parts inside the new folder, or none when it would lead out of it. "." parts
// and a leading "./" go; an empty path is the folder itself.
std::optional<std::vector<std::string>> inside_parts(std::string_view path) {
  if (path.starts_with('/') || path.size() > kMaxPathBytes) return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto end = path.find('/');
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

// Whether a link at `parts` pointing at `target` stays inside the folder, read as text.
// Its ".." parts must all come first: they climb the real folders the link lies in, while a
// ".." after a name climbs from wherever that name leads, which may be another link ("b"
// to ".", then "a" to "b/.." is the folder's parent).
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.starts_with('/') || target.size() > kMaxPathBytes) return false;
  std::size_t depth = parts.size() - 1;  // the link's own folder
  bool named = false;
  while (!target.empty()) {
    const auto end = target.find('/');
    const std::string_view part = target.substr(0, end);
    target.remove_prefix(end == std::string_view::npos ? target.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0 || named) return false;
      --depth;
    } else {
      named = true;
    }
  }
  return true;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::error_code(errno, std::generic_category()).message();
}

// Opens (making it when `create`) the folder of `parts` below `root`, never through a link.
Result<Fd, std::string> open_folder(int root, const std::vector<std::string>& parts,
                                    std::size_t count) {
  Fd at(::dup(root));
  if (at.fd < 0) return unexpected(errno_text("dup"));
  for (std::size_t i = 0; i < count; ++i) {
    if (::mkdirat(at.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST)
      return unexpected(errno_text("mkdir"));
    Fd next(::openat(at.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return unexpected("the update archive has a path through a link or a file");
    at = std::move(next);
  }
  return at;
}

InstallOutcome write_file(const ArchiveFunctions& la, archive* a, int folder,
                          const std::string& name, mode_t mode, std::uint64_t& unpacked) {
  Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode & 0755));
  if (out.fd < 0) return unexpected(errno_text("create"));
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const la_ssize_t n = la.archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return unexpected(archive_text(la, a));
    if (n == 0) break;
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > kMaxUnpackedBytes)
      return unexpected(std::string("the update archive is too large"));
    for (la_ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) return unexpected(errno_text("write"));
      done += w;
    }
  }
  // Another entry of the same name cannot widen the mode: O_EXCL refused it above.
  if (::fchmod(out.fd, mode & 0755) != 0) return unexpected(errno_text("chmod"));
  // On the disk before the folder is swapped in: after a power cut the new version is whole.
  if (::fsync(out.fd) != 0) return unexpected(errno_text("fsync"));
  return Installed{};
}

InstallOutcome unpack(const ArchiveFunctions& la, std::span<const std::uint8_t> bytes, int root) {
  Reader r{la};
  if (!r.a) return unexpected(std::string(kNotMovedIntoPlace));
  la.archive_read_support_filter_gzip(r.a);
  la.archive_read_support_format_tar(r.a);
  la.archive_read_support_format_gnutar(r.a);
  if (la.archive_read_open_memory(r.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return unexpected(archive_text(la, r.a));
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int got = la.archive_read_next_header(r.a, &entry);
    if (got == ARCHIVE_EOF) break;
    if (got < ARCHIVE_WARN) return unexpected(archive_text(la, r.a));
    if (++entries > kMaxArchiveEntries)
      return unexpected(std::string("the update archive has too many entries"));
    const char* path = la.archive_entry_pathname(entry);
    auto parts = inside_parts(path ? path : "");
    if (!parts) return unexpected(std::string("the update archive has a path outside its folder"));
    if (la.archive_entry_hardlink(entry) != nullptr)
      return unexpected(std::string("the update archive has a hard link"));
    const auto type = la.archive_entry_filetype(entry);
    if (parts->empty()) {
      if (type == AE_IFDIR) continue;  // the folder itself
      return unexpected(std::string("the update archive has a path outside its folder"));
    }
    const bool is_folder = type == AE_IFDIR;
    auto folder = open_folder(root, *parts, parts->size() - (is_folder ? 0 : 1));
    if (!folder) return unexpected(folder.error());
    const std::string& leaf = parts->back();
    if (is_folder) continue;
    if (type == AE_IFREG) {
      auto written = write_file(la, r.a, folder->fd, leaf, la.archive_entry_perm(entry), unpacked);
      if (!written) return written;
    } else if (type == AE_IFLNK) {
      const char* target = la.archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return unexpected(std::string("the update archive has a link leading out of its folder"));
      if (::symlinkat(target, folder->fd, leaf.c_str()) != 0)
        return unexpected(errno_text("symlink"));
    } else {
      return unexpected(
          std::string("the update archive has an entry that is not a file, folder or link"));
    }
  }
  return Installed{};
}

// A program the system can start: a regular file we may run, a binary or a script.
bool runnable(int root, const std::string& executable) {
  Fd file(::openat(root, executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return false;
  char head[4] = {};
  if (::read(file.fd, head, sizeof head) < 2) return false;
  return (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') ||
         (head[0] == '#' && head[1] == '!');
}

std::string leftover_prefix(const fs::path& app_folder) {
  return "." + app_folder.filename().string() + ".update-";
}

bool sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd.fd >= 0 && ::fsync(fd.fd) == 0;
}

// The entries of every folder of the new tree, its own included (the files synced
// themselves as they were written).
bool sync_folders(const fs::path& root) {
  std::error_code error;
  if (!sync_folder(root)) return false;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error) && !sync_folder(it->path())) return false;
  }
  return !error;
}

}  // namespace

void remove_leftovers(const fs::path& app_folder) {
  std::error_code ignored;
  const std::string prefix = leftover_prefix(app_folder);
  for (const auto& e : fs::directory_iterator(app_folder.parent_path(), ignored)) {
    if (e.path().filename().string().starts_with(prefix)) fs::remove_all(e.path(), ignored);
  }
}

InstallOutcome install_archive(const fs::path& app_folder, const std::string& executable,
                               std::span<const std::uint8_t> archive) {
  // Without the library the new version cannot be unpacked, let alone moved into place.
  const auto& library = archive_functions();
  if (!library) return unexpected(std::string(kNotMovedIntoPlace));
  remove_leftovers(app_folder);
  std::string made = (app_folder.parent_path() / (leftover_prefix(app_folder) + "XXXXXX")).string();
  if (::mkdtemp(made.data()) == nullptr) return unexpected(std::string(kNotMovedIntoPlace));
  const fs::path fresh = made;
  auto fail = [&](std::string text) -> InstallOutcome {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    return unexpected(std::move(text));
  };
  {
    Fd root(::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return fail(kNotMovedIntoPlace);
    if (auto unpacked = unpack(**library, archive, root.fd); !unpacked)
      return fail(unpacked.error());
    if (!runnable(root.fd, executable))
      return fail("the update does not hold a runnable " + executable);
  }
  // The folder takes the user's own mode, as the one it replaces had.
  struct stat old {};
  if (::stat(app_folder.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07777);
  if (!sync_folders(fresh)) return fail(errno_text("fsync"));
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_folder.c_str(), RENAME_EXCHANGE) != 0)
    return fail(kNotMovedIntoPlace);
  // The swap itself on the disk, before the old version goes.
  (void)sync_folder(app_folder.parent_path());
  // The old version now sits where the new one was unpacked.
  std::error_code ignored;
  fs::remove_all(fresh, ignored);
  return Installed{};
}

}  // namespace tarnix::update

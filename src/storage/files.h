#pragma once

// The file steps that every state file is made of: a private folder, an atomic and durable
// replace of one file, a whole-file read, and putting aside a file that could not be read.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/result.h"

namespace tarnix::storage {

namespace fs = std::filesystem;

// A failed step: the text names the step and its path(s); the cause is the system's reason,
// kept out of the text.
struct Error {
  std::string message;
  std::error_code cause;
};

using Saved = Result<std::monostate, Error>;

inline Saved saved() { return std::monostate{}; }

// Serialises the writers of one file within the process, so that the last rename always
// leaves one complete text. Hold it across the whole write of `target`.
std::unique_lock<std::mutex> lock_file(const fs::path& target);

// Creates the folder and its missing parents, then restricts it to the owner (a failure of
// that last step is ignored).
std::error_code make_private_dir(const fs::path& dir);

// How many symbolic links a write follows from a state file's name to the file it replaces.
inline constexpr int kMaxLinkHops = 40;

// The file that a write of `path` replaces: `path` itself, or, when it is a symbolic link
// (a dotfile manager's link into a repository, say), the end of its chain, so that the link
// stays. A relative link is read from the link's own folder. More than kMaxLinkHops links:
// "writing {path}".
Result<fs::path, Error> resolve_links(const fs::path& path);

enum class Access {
  Default,    // a new file's default mode
  OwnerOnly,  // 0600
  Kept,       // the mode of the file replaced; the default when there is none
};

// The access of a write of `path` that lands on `file` (resolve_links): a file reached
// through a link keeps its mode, unless the write asks for owner-only.
Access access_through(const fs::path& path, const fs::path& file, Access access);

// Writes `text` to `temp`, flushes it to disk, renames it over `target` and flushes the
// folder, so that `target` is always its old or its new complete text, also after a crash.
// Whatever is at `temp` is removed first (an empty folder included) and the file created
// afresh, never through a link; a folder there that holds something is left alone, the write
// fails, and the first such failure of each path is told on stderr, since the state files'
// callers drop their errors. An OwnerOnly file is 0600 before its first byte is written.
// Errors: "writing {temp}", "chmod 600 {temp}", "renaming {temp} -> {target}". The caller
// holds lock_file(target).
Saved replace_file(const fs::path& target, const fs::path& temp, std::string_view text,
                   Access access);

struct ReadFailure {
  enum class Kind {
    Missing,     // nothing there, or a dangling link
    NotAFile,    // a folder or another kind of entry: nothing to lose by writing
    Unreadable,  // a file that cannot be read
    Malformed,   // a file whose text is not the record
  };
  Kind kind;
  std::string description;

  // A file is there that holds something, which a write would destroy.
  bool holds_data() const { return kind == Kind::Unreadable || kind == Kind::Malformed; }
};

template <class T>
using FileRead = Result<T, ReadFailure>;

// The most a file may hold to be read: far above any real state file (a settings.json is a
// few KB, a long history a few MB), low enough that reading and parsing one stays a small
// part of the program's memory. A larger file is unreadable.
inline constexpr std::size_t kMaxFileBytes = std::size_t{32} << 20;

// The whole file as text; one larger than kMaxFileBytes is Unreadable.
FileRead<std::string> read_file_text(const fs::path& file);

// Runs `read` of `file`, whose memory the file's content decides: when an allocation fails
// (std::bad_alloc, std::length_error) the file is Unreadable, "reading {file}".
template <class Read>
auto read_in_bounded_memory(const fs::path& file, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return unexpected(ReadFailure{ReadFailure::Kind::Unreadable, "reading " + file.string()});
}

// Moves a file that could not be read to "{name}.unreadable-{UTC time}" beside it (with
// "-2", "-3", ... when that name is taken), so that replacing it loses nothing. Gives the
// new path, or "renaming {file} -> {new path}".
Result<fs::path, Error> keep_aside(const fs::path& file);

}  // namespace tarnix::storage

#pragma once

// The file steps that every state file is made of: a private folder, an atomic and durable
// replace of one file, a whole-file read, and putting aside a file that could not be read.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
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

enum class Access { Default, OwnerOnly };

// Writes `text` to `temp`, flushes it to disk, renames it over `target` and flushes the
// folder, so that `target` is always its old or its new complete text, also after a crash.
// Whatever is at `temp` is removed first and the file created afresh, never through a link.
// An OwnerOnly file is 0600 before its first byte is written. Errors: "writing {temp}",
// "chmod 600 {temp}", "renaming {temp} -> {target}". The caller holds lock_file(target).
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

// The whole file as text.
FileRead<std::string> read_file_text(const fs::path& file);

// Moves a file that could not be read to "{name}.unreadable-{UTC time}" beside it (with
// "-2", "-3", ... when that name is taken), so that replacing it loses nothing. Gives the
// new path, or "renaming {file} -> {new path}".
Result<fs::path, Error> keep_aside(const fs::path& file);

}  // namespace tarnix::storage

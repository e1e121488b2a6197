/*
 * Picks the .tarnix data folder from HOME, then from the password entry of the real user, then
 * from the current folder.
 */
#include "storage/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnix::storage {
namespace {

// The home folder of the real user's password entry, when the lookup finds one that has it.
std::optional<std::string> password_entry_home() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so 512 bytes is used instead.
  std::vector<char> buffer(size < 0 ? 512 : static_cast<std::size_t>(size));
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path data_dir_from(const char* home,
                                    const std::function<std::optional<std::string>()>& password_home) {
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".tarnix";
  if (auto from_entry = password_home()) return std::filesystem::path(*from_entry) / ".tarnix";
  // This path is relative, so it resolves against whatever the working folder is when it is used.
  return std::filesystem::path(".") / ".tarnix";
}

std::filesystem::path data_dir() { return data_dir_from(std::getenv("HOME"), password_entry_home); }

}  // namespace tarnix::storage

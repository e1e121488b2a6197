// Rewrites history.json in the folder it is given, version after version, until it is
// killed. Writes one byte to standard output once the first version is on disk.

#include <unistd.h>

#include <cstdio>

#include "storage/state_files.h"
#include "storage/testing/history_versions.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  for (std::uint64_t n = 1;; ++n) {
    const auto saved = tarnix::storage::save_history_file(dir, tarnix::testkit::history_version(n));
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message.c_str());
      return 1;
    }
    if (n == 1 && ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
  }
}

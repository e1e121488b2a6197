// A stand-in for the program at version 0.2.0 on the GTK shell: it prints its version and,
// given an update archive, installs it over its own application folder and restarts the way
// the program does (Backend::exec_self). The program started again prints its own version.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/gtk/gtk_backend.h"
#include "update/install.h"

int main(int argc, char** argv) {
  std::printf("0.2.0\n");
  std::fflush(stdout);
  // Once only: a restart that ran this same program again must not install again.
  if (argc < 2 || ::getenv("TARNIX_PROBE_RESTARTED") != nullptr) return 0;
  ::setenv("TARNIX_PROBE_RESTARTED", "1", 1);
  auto backend = tarnix::shell::make_gtk_backend();
  if (!backend) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> archive{std::istreambuf_iterator<char>(in), {}};
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  auto installed = tarnix::update::install_archive(exe.parent_path(), "tarnix", archive);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 3;
  }
  (*backend)->exec_self();
  return 4;
}

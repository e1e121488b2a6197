// After an install the restart runs the new program, not the one the process was started
// as: the stand-in at 0.2.0 installs 0.3.0 over its own folder and restarts through the GTK
// shell, on a private display.

#include <gtest/gtest.h>

#include <fstream>

#include "update/release_kit.h"

namespace tarnix::update::testing {
namespace {

TEST(Restart, RunsTheNewlyInstalledProgram) {
  TempDir prefix;
  const fs::path app = prefix.path / "lib" / "tarnix";
  fs::create_directories(app);
  fs::copy_file(TARNIX_RESTART_PROBE, app / "tarnix");
  const Bytes archive = targz({program("0.3.0")});
  const fs::path archive_file = prefix.path / "update.tar.gz";
  std::ofstream(archive_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

  int status = -1;
  const std::string out = run_and_read(std::string("'") + TARNIX_WITH_DISPLAY + "' '" +
                                           (app / "tarnix").string() + "' '" +
                                           archive_file.string() + "' 2>/dev/null",
                                       &status);
  EXPECT_EQ(out, "0.2.0\n0.3.0\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarnix::update::testing

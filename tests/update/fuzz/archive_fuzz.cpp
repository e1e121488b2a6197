// An update archive as a hostile host may serve it, installed over an application folder
// in a scratch folder: whatever it holds, nothing outside the application folder changes,
// no link inside leads out of it, and a failed install leaves the old version in place.

#include <sys/stat.h>

#include <filesystem>
#include <span>

#include "testing/fuzz/fuzz_support.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
constexpr std::string_view kOutside = "not the application's";

bool inside(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  static fuzzing::ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.fresh());
  const fs::path app = dir / "app";
  fs::create_directory(app);
  fuzzing::write_text(app / "tarnix", kOldProgram);
  fs::permissions(app / "tarnix", fs::perms::owner_all);
  fuzzing::write_text(dir / "outside", kOutside);

  const auto installed = update::install_archive(app, "tarnix", std::span(data, size));

  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++beside;
    TARNIX_FUZZ_REQUIRE(entry.path() == app || entry.path() == dir / "outside");
  }
  TARNIX_FUZZ_REQUIRE(beside == 2 && fuzzing::read_text(dir / "outside") == kOutside);
  TARNIX_FUZZ_REQUIRE(fs::is_directory(fs::symlink_status(app)));
  if (!installed) {
    TARNIX_FUZZ_REQUIRE(fuzzing::read_text(app / "tarnix") == kOldProgram);
    return 0;
  }
  const auto program = fs::symlink_status(app / "tarnix");
  TARNIX_FUZZ_REQUIRE(fs::is_regular_file(program) &&
                      (program.permissions() & fs::perms::owner_exec) != fs::perms::none);
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    if (!entry.is_symlink()) continue;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(entry.path(), ec);
    if (!ec) TARNIX_FUZZ_REQUIRE(inside(target, app));
  }
  return 0;
}

// Opens the web half's module. It lies beside the program; a program run from inside the
// build tree (the tests) finds it at the top of that tree.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "lazy_lib/library.h"
#include "shell/gtk/web_views.h"

namespace tarnix::shell::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "tarnix-web.so";

fs::path module_path() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  fs::path beside = program.parent_path() / kModuleName;
#ifdef TARNIX_BUILD_ROOT
  const fs::path build_root = TARNIX_BUILD_ROOT;
  const auto [end, unused] = std::mismatch(build_root.begin(), build_root.end(), program.begin(),
                                           program.end());
  if (end == build_root.end() && !fs::exists(beside, error)) return build_root / kModuleName;
#endif
  return beside;
}

}  // namespace

Result<std::unique_ptr<WebViews>, std::string> load_web_views(WebSide& side, bool automation) {
  const fs::path path = module_path();
  if (path.empty()) return unexpected(std::string("the program's own folder is unknown"));
  // Never closed: WebKit's libraries cannot be unloaded while the process runs.
  lazy_lib::Library module(path.c_str());
  MakeWebViews make = nullptr;
  module.bind(make, kWebViewsEntry);
  if (!module.ok()) return unexpected(module.error());
  return std::unique_ptr<WebViews>(make(side, automation));
}

}  // namespace tarnix::shell::gtk

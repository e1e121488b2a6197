// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when unset) that starts this executable, with the installed entry's name, icon
// and quoting.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/desktop_entry.h"
#include "shell/gtk/gtk_parts.h"

namespace tarnix::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Keeps launch at login as a single .desktop file, whose existence is the enabled state; every
// method works out the file's path again from the environment.
class XdgAutostart : public LaunchAtLogin {
 public:
  XdgAutostart(std::string name, std::vector<std::string> args)
      : name_(std::move(name)), args_(std::move(args)) {}

  // A failure to check is returned as an error, not as false.
  Result<bool, std::string> is_enabled() override {
    auto file = entry();
    if (!file) return unexpected(file.error());
    std::error_code error;
    bool exists = fs::exists(*file, error);
    if (error) return unexpected(error.message());
    return exists;
  }

  Outcome enable() override {
    auto file = entry();
    if (!file) return unexpected(file.error());
    std::error_code error;
    // The running executable, so the entry starts whichever copy enabled it.
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return unexpected("cannot find the program: " + error.message());
    fs::create_directories(file->parent_path(), error);
    if (error) return unexpected(error.message());
    std::vector<std::string> command = {exe.string()};
    command.insert(command.end(), args_.begin(), args_.end());
    // Written beside the final file and then renamed over it, so a reader never sees half an
    // entry.
    fs::path temp = file->string() + ".tmp";
    {
      std::ofstream out(temp);
      out << desktop_entry(DesktopEntryUse::Autostart, command);
      // flush() fails when any write to the stream failed, including a failed open.
      if (!out.flush()) return unexpected("cannot write " + temp.string());
    }
    fs::rename(temp, *file, error);
    if (error) return unexpected(error.message());
    return Done{};
  }

  Outcome disable() override {
    auto file = entry();
    if (!file) return unexpected(file.error());
    std::error_code error;
    // A missing file is not an error for fs::remove, so disabling twice succeeds.
    fs::remove(*file, error);
    if (error) return unexpected(error.message());
    return Done{};
  }

 private:
  Result<fs::path, std::string> entry() const {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // Only an absolute XDG_CONFIG_HOME counts, as the XDG base directory rules ignore relative
    // ones; an empty or relative value falls back to $HOME/.config.
    if (config && *config == '/') {
      base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      base = fs::path(home) / ".config";
    } else {
      return unexpected(std::string("no home folder"));
    }
    return base / "autostart" / (name_ + ".desktop");
  }

  std::string name_;
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(std::string name, std::vector<std::string> args) {
  return std::make_unique<XdgAutostart>(std::move(name), std::move(args));
}

}  // namespace tarnix::shell::gtk

#include "shell/desktop_entry.h"

namespace tarnix::shell {
namespace {

// A value of type string: backslash, line breaks and tabs escaped.
std::string desktop_entry_string(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_entry_exec(const std::vector<std::string>& command) {
  std::string exec;
  for (const std::string& arg : command) {
    if (!exec.empty()) exec += ' ';
    exec += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
      if (c == '%') exec += '%';
      exec += c;
    }
    exec += '"';
  }
  return desktop_entry_string(exec);
}

}  // namespace

std::string desktop_entry(DesktopEntryUse use, const std::vector<std::string>& command) {
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tarnix\n"
      "Comment=AI text and voice workflow utility\n"
      "Exec=" +
      desktop_entry_exec(command) +
      "\n"
      "Icon=com.tarnix.app\n"
      // The class of the program's windows, by which a desktop matches them to the entry.
      "StartupWMClass=Tarnix\n";
  if (use == DesktopEntryUse::Launcher) {
    entry += "Categories=Utility;\nStartupNotify=false\n";
  } else {
    entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  }
  return entry;
}

}  // namespace tarnix::shell

// The desktop entries as the desktop reads them: desktop-file-validate finds nothing to say,
// and GLib's desktop entry reader gives back the command, name, icon and window class, for
// install paths with the characters the entry format reserves.

#include "shell/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnix::shell {
namespace {

namespace fs = std::filesystem;

// What a shell command printed, standard error included, and its exit status.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command a launcher runs for the entry, as GLib's launch makes it: the Exec line split
// by the quoting rule, then "%%" taken as a literal "%".
std::vector<std::string> launched_command(GAppInfo* info) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(g_app_info_get_commandline(info), nullptr, &argv, nullptr)) return {};
  std::vector<std::string> command;
  for (gchar** a = argv; *a; ++a) {
    std::string arg;
    for (const char* c = *a; *c; ++c) {
      arg += *c;
      if (c[0] == '%' && c[1] == '%') ++c;
    }
    command.push_back(arg);
  }
  g_strfreev(argv);
  return command;
}

std::string string_key(GDesktopAppInfo* info, const char* key) {
  gchar* value = g_desktop_app_info_get_string(info, key);
  std::string out = value ? value : "(none)";
  g_free(value);
  return out;
}

struct Case {
  DesktopEntryUse use;
  std::vector<std::string> command;
};

TEST(DesktopEntry, ReadsBackAsWrittenAndValidates) {
  const fs::path folder = fs::temp_directory_path() / ("desktop-entry-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Install folders of the program, each under the scratch folder.
  const std::vector<Case> cases = {
      {DesktopEntryUse::Launcher, {"usr/lib/tarnix/tarnix"}},
      {DesktopEntryUse::Launcher, {"a b/my apps \"$HOME\"/lib/tarnix/tarnix"}},
      // No "%": it is written as "%%", but GLib looks for the program before it reads that.
      {DesktopEntryUse::Launcher, {"`sure` \\ 'odd'/lib/tarnix/tarnix"}},
      {DesktopEntryUse::Autostart, {"a b/my apps \"$HOME\"/lib/tarnix/tarnix"}},
      {DesktopEntryUse::Autostart, {"$PATH;x/tarnix", "--hidden", "a b"}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.command.front());
    // GLib takes an entry only when its program exists.
    c.command.front() = (folder / c.command.front()).string();
    fs::create_directories(fs::path(c.command.front()).parent_path());
    std::ofstream(c.command.front()) << "#!/bin/sh\n";
    fs::permissions(c.command.front(), fs::perms(0755));
    const fs::path file = folder / "com.tarnix.app.desktop";
    const std::string text = desktop_entry(c.use, c.command);
    std::ofstream(file) << text;

    int status = 0;
    const std::string said = run("desktop-file-validate " + single_quoted(file), status);
    EXPECT_EQ(status, 0) << said << text;
    EXPECT_EQ(said, "") << text;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    ASSERT_NE(info, nullptr) << text;
    EXPECT_EQ(launched_command(G_APP_INFO(info)), c.command) << text;
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Tarnix");
    EXPECT_STRNE(g_app_info_get_description(G_APP_INFO(info)), nullptr);
    EXPECT_EQ(string_key(info, "Icon"), "com.tarnix.app");
    // The class of the program's windows: WM_CLASS "tarnix", "Tarnix".
    EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), "Tarnix");
    g_object_unref(info);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnix::shell

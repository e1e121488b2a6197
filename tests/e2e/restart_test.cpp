// relaunch_app on the program as it starts (its configuration, lib::configure, setup_app and
// the exit road of run) on the GTK shell under with-display.sh, with a text the program put on
// the clipboard and a clipboard manager running in a process of its own. The restart replaces
// this test process with the test started again, which finds the mark left in the environment
// and checks what the first run left behind.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "context/context.h"
#include "lib/exit_path.h"
#include "lib/lib.h"
#include "os/os.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "tray/tray.h"

namespace tarnix::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMark = "TARNIX_TEST_RESTART_DIR";
constexpr const char* kText = "the user's text, kept across the restart";

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(const std::string& text) {
  std::string out;
  char two[3];
  for (unsigned char c : text) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Polls `ok` every 20 ms for up to 20 s.
template <class F>
bool eventually(F ok) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    if (ok()) return true;
  }
  return ok();
}

// The clipboard manager stand-in, in a process that outlives the restart; its pid and its
// output in `dir`.
void start_clipboard_manager(const fs::path& dir) {
  const std::string command = "exec " + std::string(TARNIX_CLIPBOARD_MANAGER) + " >" +
                              (dir / "manager.out").string();
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                            nullptr, &pid, &error))
      << (error ? error->message : "");
  std::ofstream(dir / "manager.pid") << pid;
  ASSERT_TRUE(eventually([&] { return read_all(dir / "manager.out").starts_with("ready\n"); }));
}

// The program's own start, up to the loop: what run() does before it runs the application.
shell::App build_program(runtime::Runtime& rt) {
  auto backend = shell::make_gtk_backend();
  TARNIX_CHECK(backend.has_value());
  shell::Builder builder(std::move(*backend), rt);
  configure(builder);
  auto app = builder.build(context::build_app_context());
  TARNIX_CHECK(app.has_value());
  return std::move(*app);
}

// Its folder in the runtime folder (the tray's icons).
fs::path own_runtime_folder() {
  return fs::path(g_get_user_runtime_dir()) / ("tarnix-" + std::to_string(::getpid()));
}

TEST(Restart, HandsTheClipboardOverThenTheProgramStartsAgain) {
  const char* mark = std::getenv(kMark);
  auto rt = runtime::Runtime::create();
  shell::App app = build_program(*rt);
  quit_on_termination_signals(app);

  if (!mark) {
    // The first run: the clipboard holds our text when the page asks for the restart.
    char pattern[] = "/tmp/tarnix-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    start_clipboard_manager(dir);
    ::setenv(kMark, dir.c_str(), 1);
    const int code = *app.run([](const shell::App& a, const shell::RunEvent& e) {
      on_run_event(a, e);
      if (e.kind != shell::RunEvent::Kind::Ready) return;
      ASSERT_TRUE(a.state<os::Os>().pasteboard_write(kText));
      commands::invoke_handler(
          a, {"relaunch_app", shell::Json::object(), "settings",
              shell::Reply([](bool, std::string) { ADD_FAILURE() << "relaunch_app answered"; })});
    });
    EXPECT_TRUE(app.restart_requested());
    finish_run(app, *rt, code);
    FAIL() << "the program did not start again";
  }

  // The run started again: the manager holds what the first run had on the clipboard, and
  // this run owns the one instance and its tray.
  const fs::path dir = mark;
  const std::string manager_pid = read_all(dir / "manager.pid");
  ::unsetenv(kMark);
  const std::string kept = "ready\nkept " + hex(kText) + "\n";
  EXPECT_TRUE(eventually([&] { return read_all(dir / "manager.out") == kept; }))
      << read_all(dir / "manager.out");
  bool ready = false;
  const int code = *app.run([&ready](const shell::App& a, const shell::RunEvent& e) {
    on_run_event(a, e);
    if (e.kind != shell::RunEvent::Kind::Ready) return;
    ready = a.tray_by_id(tray::kTrayId).has_value();
    EXPECT_TRUE(fs::is_directory(own_runtime_folder()));
    ::kill(::getpid(), SIGHUP);  // and the way out of this run: a closed terminal
  });
  EXPECT_TRUE(ready) << "the program started again up to its tray";
  EXPECT_FALSE(app.restart_requested());
  EXPECT_EQ(finish_run(app, *rt, code), 0);
  EXPECT_FALSE(fs::exists(own_runtime_folder()));
  if (!manager_pid.empty()) ::kill(std::stoi(manager_pid), SIGTERM);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnix::lib

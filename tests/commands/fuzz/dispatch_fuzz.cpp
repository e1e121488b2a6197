// Page calls from a hostile page: the first line of the input is the command name, the rest
// the arguments' JSON text. Each goes to the real command handler of an application started
// as the program starts, in a temporary HOME, on the headless shell.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ai/testing/closed_api_bases.h"
#include "commands/commands.h"
#include "lib/lib.h"
#include "overlay/overlay_manager.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "state/json_text.h"

namespace {

using namespace tarnix;

struct Program {
  Program() {
    std::string home = (std::filesystem::temp_directory_path() / "tarnix-fuzz-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) std::abort();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("DISPLAY");
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY",
                             "GOOGLE_API_KEY", "http_proxy", "https_proxy", "all_proxy"}) {
      ::unsetenv(name);
    }
    app.emplace(shell::make_headless_app(*rt, [](shell::Builder& b) {
      b.invoke_handler(commands::invoke_handler).setup([](const shell::App& a) {
        a.manage(commands::Permissions{[] { return false; }, [] { return false; }});
        return lib::setup_app(a, testing::closed_api_bases());
      });
    }));
    app->app.run(lib::on_run_event);
    app->backend->run_main_tasks();
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create_virtual();
  std::optional<shell::HeadlessApp> app;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Program program;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string name(input.substr(0, line_end));
  if (name == "relaunch_app") return 0;  // ends the run loop for every later input
  auto args =
      state::parse_json_text(line_end == std::string_view::npos ? "{}" : input.substr(line_end + 1),
                             state::DuplicateKeys::LastWins);
  if (!args || !args->is_object()) return 0;  // the bridge refuses those before any command
  shell::Reply reply([](bool, std::string) {});
  commands::invoke_handler(program.app->app,
                           shell::PageCommand{name, std::move(*args), "settings", reply});
  // A held or very long result countdown ticks for ever: give the timers a minute, then
  // take the panel away so that the next input starts from a quiet overlay.
  program.rt->run_for(std::chrono::minutes(1));
  program.app->backend->run_main_tasks();
  auto& overlay = program.app->app.state<overlay::OverlayManager>();
  overlay.set_hovering(false);
  overlay.reset();
  program.rt->run_until_idle();
  program.app->backend->run_main_tasks();
  program.app->backend->clear_delivered_events();
  return 0;
}

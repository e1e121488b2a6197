#include "lib/exit_path.h"

#include <glib-unix.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/reap_children.h"
#include "lib/unsaved_history.h"
#include "os/os.h"

namespace tarnix::lib {

void quit_on_termination_signals(const shell::App& app) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<const shell::App*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        const_cast<shell::App*>(&app));
  }
}

int finish_run(const shell::App& app, runtime::Runtime& rt, int code) {
  // Each step has its own bound; this one is for a step that hangs all the same (a stuck X
  // or sound server under a destructor).
  struct Watch {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto watch = std::make_shared<Watch>();
  std::thread([watch, code] {
    std::unique_lock lock(watch->mutex);
    if (!watch->done.wait_for(lock, kExitBound, [&] { return watch->finished; })) std::_Exit(code);
  }).detach();
  auto finished = [&watch] {
    std::lock_guard lock(watch->mutex);
    watch->finished = true;
    watch->done.notify_all();
  };

  const bool restart = app.restart_requested();
  // No task may resume once the managed state is freed: the runtime ends first. A call
  // that is still busy may be using that state, which then stays, and the process ends
  // without freeing it; the clipboard is handed over all the same.
  const bool ended = rt.shutdown(kExitGrace);
  if (ended) {
    if (auto* state = app.try_state<app_state::AppState>()) write_unsaved_history(*state);
    app.shutdown();  // the desktop hands the clipboard over as it goes
  } else if (auto* desktop = app.try_state<os::Os>()) {
    desktop->keep_pasteboard_after_exit();
  }
  std::fflush(nullptr);
  if (restart) {
    reap_children(kReapBound);
    app.start_again();
    std::fprintf(stderr, "Tarnix could not start again\n");
    code = 1;
  }
  if (!ended) std::_Exit(code);
  finished();
  return code;
}

}  // namespace tarnix::lib

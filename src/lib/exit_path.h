#pragma once

// Every way out of the program takes one road: the tray's "Quit Tarnix", a restart, and the
// signals that ask a program to end (SIGTERM, SIGINT, SIGHUP when the terminal that started
// it closes) each end the run loop; then one bounded clean-up runs for all of them.

#include <chrono>

#include "runtime/runtime.h"
#include "shell/app.h"

namespace tarnix::lib {

// How long work in flight at exit may take to end: a keystroke or a clipboard transfer.
// Requests over the network are cancelled, not waited for.
constexpr auto kExitGrace = std::chrono::seconds(1);
// How long the children are waited for before a restart (part of the clean-up's bound).
constexpr auto kReapBound = std::chrono::milliseconds(1000);
// The whole clean-up, the clipboard manager's fetch included; past it the process ends.
constexpr auto kExitBound = std::chrono::seconds(6);

// SIGTERM, SIGINT and SIGHUP end the program as "Quit Tarnix" does, from the main loop.
void quit_on_termination_signals(const shell::App& app);

// After the run loop ended with `code`: ends the runtime, writes the history a full disk
// kept in memory (write_unsaved_history), hands what the program holds on
// the clipboard to the clipboard manager, frees the managed state and, when the loop ended
// for a restart, starts the program again in place of this process. Answers the code to
// exit with.
int finish_run(const shell::App& app, runtime::Runtime& rt, int code);

}  // namespace tarnix::lib

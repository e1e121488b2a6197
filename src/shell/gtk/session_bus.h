#pragma once

// The session bus, reached with a bound. A bus that accepts a connection and never answers
// would hold every caller that waits on it for good: the program and the libraries it uses
// (the tray icon's among them) then go on as they do without a bus.

#include <chrono>
#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace tarnix::shell::gtk {

// How long the bus may take to answer one step: the connection, or a call.
inline constexpr std::chrono::milliseconds kBusAnswerBound{1500};

// Runs `context` until `done` says so or the bus bound has passed; answers `done()`.
bool run_within_bound(GMainContext* context, const std::function<bool()>& done);

// A connection of our own to the session bus, or none when there is no bus or it did not
// answer within the bound (which disables the bus for the whole program, see below). On the
// main thread, before GTK starts: what GTK's own start asks of the bus then fails at once.
GDBusConnection* connect_session_bus();

// From now on the program, its libraries and the programs it starts see no session bus;
// says so on standard error, once.
void disable_session_bus();

// Asks `bus` (none for no bus) within the bound where the accessibility bus is, for the web
// views, which otherwise ask it themselves without a bound on the main thread. A bus that
// lets the bound pass leaves them without one.
void settle_accessibility_bus(GDBusConnection* bus);

// Puts back the session bus the program was started with, for a program started again in
// its place: that one asks the bus afresh.
void restore_session_bus();

}  // namespace tarnix::shell::gtk

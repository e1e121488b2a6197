#pragma once

// A bus that stops answering after the program connected would hold every call waiting on
// it for the library's 25 s, GTK's and WebKit's own calls on the main thread among them.
// The watch sees each call on the connection; when one waits long it asks the bus itself,
// and a bus that lets the bound pass is closed: every call on it ends at once, and the
// program goes on as without a bus.

typedef struct _GDBusConnection GDBusConnection;

namespace tarnix::shell::gtk {

// Watches `bus` for the rest of the program.
void watch_session_bus(GDBusConnection* bus);

}  // namespace tarnix::shell::gtk

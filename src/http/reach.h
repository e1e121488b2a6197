#pragma once

// Where the HTTP client may connect (private to the client). Until the program opens it up
// (`http::reach_every_host`), a process reaches only servers it runs itself on a loopback
// address: every test, benchmark and fuzz target stays on this machine and off any service
// that happens to listen here, however its requests were built.

#include <string_view>

#include <sys/socket.h>

namespace tarnix::http {

// False until the program calls reach_every_host.
bool confined_to_own_servers();

// A host name that needs no name lookup to be known as loopback: "localhost", an IPv4
// literal in 127.0.0.0/8, or [::1].
bool is_loopback_host(std::string_view host);

// Whether this process has a listening socket that takes connections to the address.
bool served_by_this_process(const sockaddr* address);

}  // namespace tarnix::http

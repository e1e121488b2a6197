#include "http/reach.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "http/client.h"
#include "base/ascii.h"

namespace tarnix::http {
namespace {

std::atomic<bool> g_confined{true};

using Address = std::array<std::uint32_t, 4>;  // as the kernel stores it; IPv4 in [0]

struct Listener {
  bool v6 = false;
  Address address{};
  std::uint16_t port = 0;
};

// The inodes of the sockets this process holds open.
std::set<std::string> own_socket_inodes() {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The listening sockets of a /proc/net/tcp table that belong to this process. Each line:
// slot, local "ADDRESS:PORT" in hexadecimal, remote, state (0A listens), queues, timer,
// retransmits, uid, timeout, inode.
void add_listeners(const char* table, bool v6, const std::set<std::string>& own,
                   std::vector<Listener>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const std::size_t colon = local.find(':');
    if (state != "0A" || !own.contains(inode) || colon != (v6 ? 32u : 8u)) continue;
    Listener l{
        v6, {}, static_cast<std::uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16))};
    for (std::size_t word = 0; word < (v6 ? 4u : 1u); ++word)
      l.address[word] =
          static_cast<std::uint32_t>(std::strtoul(local.substr(word * 8, 8).c_str(), nullptr, 16));
    out.push_back(l);
  }
}

}  // namespace

void reach_every_host() { g_confined = false; }

bool confined_to_own_servers() { return g_confined; }

bool is_loopback_host(std::string_view host) {
  if (equal_ignoring_ascii_case(host, "localhost") || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool served_by_this_process(const sockaddr* address) {
  bool v6 = false;
  Address wanted{};
  std::uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) return false;
    wanted[0] = in->sin_addr.s_addr;
    port = ntohs(in->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    if (!IN6_IS_ADDR_LOOPBACK(&in->sin6_addr)) return false;
    v6 = true;
    for (int word = 0; word < 4; ++word) wanted[word] = in->sin6_addr.s6_addr32[word];
    port = ntohs(in->sin6_port);
  } else {
    return false;
  }
  const std::set<std::string> own = own_socket_inodes();
  std::vector<Listener> listeners;
  add_listeners("/proc/net/tcp", false, own, listeners);
  add_listeners("/proc/net/tcp6", true, own, listeners);
  for (const Listener& l : listeners) {
    if (l.port != port) continue;
    // A listener on the wildcard address of its family takes the connection too, and one on
    // the IPv6 wildcard takes IPv4 connections as well.
    const bool wildcard = l.address == Address{};
    if (wildcard && (l.v6 || !v6)) return true;
    if (l.v6 == v6 && l.address == wanted) return true;
  }
  return false;
}

}  // namespace tarnix::http

// Which peers a site fetch may connect to. Every connection's resolved address is checked just
// before it is opened, so a public name that resolves to this computer or the local network is
// refused like any other failed connection. Qt-free; any thread.
#pragma once

#include <sys/socket.h>

namespace kestrava::site_fetch {

enum class AddressPolicy {
    // Public unicast only: what the application uses.
    PublicOnly,
    // Public unicast and loopback: for tests that serve fixture sites on this computer.
    PublicAndLoopback,
};

// True when `address` (an AF_INET or AF_INET6 socket address) is public unicast: not
// unspecified, loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10),
// link-local (169.254/16, fe80::/10), multicast, reserved, documentation or benchmarking,
// and not an IPv4 address wrapped in IPv6 (mapped, compatible, NAT64 or 6to4 of a refused one).
[[nodiscard]] bool is_public_unicast(const sockaddr* address, socklen_t length) noexcept;
[[nodiscard]] bool is_loopback(const sockaddr* address, socklen_t length) noexcept;
[[nodiscard]] bool address_allowed(AddressPolicy policy, const sockaddr* address, socklen_t length) noexcept;

}  // namespace kestrava::site_fetch

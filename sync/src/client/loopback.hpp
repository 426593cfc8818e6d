// The hosts a plain (unencrypted) connection may reach.
#pragma once

#include <string_view>

namespace kestrava::sync {

// "localhost", "[::1]" or a dotted 127.0.0.0/8 address.
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace kestrava::sync

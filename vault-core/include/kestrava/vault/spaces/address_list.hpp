// Splitting a typed list of e-mail addresses, as people paste them into invitation fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava::vault {

// The pieces of `text` between commas, semicolons, spaces and line feeds, each trimmed of
// white space, empty pieces skipped, in order.
[[nodiscard]] std::vector<std::string> split_address_list(std::string_view text);

}  // namespace kestrava::vault

// Splitting a typed list of e-mail addresses, as people paste them into invitation fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrava::vault {

// The pieces of `text` between commas, semicolons, spaces and line feeds, each trimmed of
// white space, empty pieces skipped, in order.
[[nodiscard]] std::vector<std::string> split_address_list(std::string_view text);

// What is typed so far: the finished pieces before the last separator (as `split_address_list`
// gives them) and the rest after it, untouched. Without a separator, no pieces and all the text.
struct AddressSplit {
    std::vector<std::string> pieces;
    std::string rest;
};
[[nodiscard]] AddressSplit split_at_last_separator(std::string_view text);

}  // namespace kestrava::vault
